// The tray icon and its menu. The check marks always show the stored truth
// after the program's own change, whatever the write or the entry change did;
// what the policy file fixes is shown and cannot be changed.
#include "tray/tray_menu.hpp"

#include "app/policy.hpp"
#include "settings/autostart.hpp"
#include "settings/settings_in_force.hpp"
#include "window/main_window.hpp"
#include "settings/settings_store.hpp"
#include "app/shell_state.hpp"
#include "autoupdate/update_setup.hpp"

namespace kv {
namespace {

TrayEntrySpec plain(const char* id, const char* text, bool enabled = true)
{
    return { TrayEntryKind::Plain, id, text, enabled, false };
}

// A check item the policy fixes is shown, so the user sees the setting, but
// cannot be chosen.
TrayEntrySpec check(const char* id, const char* text, bool checked, bool fixed)
{
    return { TrayEntryKind::Check, id, text, !fixed, checked };
}

TrayEntrySpec separator() { return { TrayEntryKind::Separator, "", "", true, false }; }

std::vector<TrayEntrySpec> menu_entries(bool close_action_quit, bool autostart_enabled, const Policy& policy)
{
    std::vector<TrayEntrySpec> entries {
        plain("open", "Korvane Ops öffnen"),
        plain("status", "Verbinde \u2026", false),
        separator(),
        check("keep", "Beim Schließen in der Menüleiste bleiben", !close_action_quit,
            policy.close_action_quit.has_value()),
        check("autostart", "Mit dem Rechner starten", autostart_enabled, policy.autostart.has_value()),
    };
    // With updates switched off there is nothing to offer.
    if (policy.updates_on.value_or(true))
        entries.push_back(plain("update", "Nach Updates suchen"));
    entries.push_back(separator());
    entries.push_back(plain("quit", "Korvane Ops beenden"));
    return entries;
}

// Runs `change` on one handle while Shell.tray is held; does nothing before
// the tray exists. Main-loop thread only: the item changes at once there.
template<class F>
void with_tray_item(App& app, std::shared_ptr<TrayItem> TrayHandles::*member, F&& change)
{
    Shell* shell = app.state_of<Shell>();
    if (!shell)
        return;
    shell->tray.with([&](std::optional<TrayHandles>& tray) {
        if (tray && (*tray).*member)
            change(*((*tray).*member));
    });
}

void toggle_keep(App& app, const TrayOperations& ops)
{
    bool quit = ops.read_close_action_quit(app);
    // Flips the stored action; the mark follows the new value, not the write's success.
    ops.write_close_action(app, !quit);
    with_tray_item(app, &TrayHandles::keep, [&](TrayItem& item) { (void)item.set_checked(quit); });
}

void toggle_autostart(App& app, const TrayOperations& ops)
{
    auto enabled = ops.autostart_is_enabled(app);
    bool target;
    if (enabled && *enabled) {
        (void)ops.autostart_disable(app);
        target = false;
    } else {
        (void)ops.autostart_enable(app);
        target = true;
    }
    with_tray_item(app, &TrayHandles::autostart, [&](TrayItem& item) {
        auto now = ops.autostart_is_enabled(app);
        (void)item.set_checked(now ? *now : target);
    });
}

// A fixed item is insensitive, but a tray host may still pass a click on,
// and the toolkit flips a check item's mark on any activation: the mark goes
// back to the value the policy fixes.
void show_fixed(App& app, std::shared_ptr<TrayItem> TrayHandles::*member, bool checked)
{
    with_tray_item(app, member, [&](TrayItem& item) { (void)item.set_checked(checked); });
}

void update_now(App& app, const TrayOperations& ops)
{
    if (ops.update_ready(app))
        (void)ops.install_ready_update(app); // the failure's text is not shown anywhere
    else
        ops.spawn_update_check(app);
}

} // namespace

TrayOperations default_tray_operations()
{
    return {
        read_close_action_quit,
        write_close_action,
        autostart_is_enabled,
        autostart_enable,
        autostart_disable,
        update_ready,
        install_ready_update,
        spawn_update_check,
    };
}

void handle_tray_menu(App& app, const TrayOperations& ops, const std::string& id)
{
    // Items the policy fixes or removes cannot be chosen; a tray host that
    // sends their id anyway changes nothing.
    const Policy& policy = policy_of(app);
    if (id == "open")
        bring_main_window_forward(app);
    else if (id == "keep" && policy.close_action_quit)
        show_fixed(app, &TrayHandles::keep, !*policy.close_action_quit);
    else if (id == "keep")
        toggle_keep(app, ops);
    else if (id == "autostart" && policy.autostart)
        show_fixed(app, &TrayHandles::autostart, *policy.autostart);
    else if (id == "autostart")
        toggle_autostart(app, ops);
    else if (id == "update" && policy.updates_on.value_or(true))
        update_now(app, ops);
    else if (id == "quit")
        app.loop().exit(0);
}

Result<void> setup_tray(App& app) { return setup_tray(app, default_tray_operations()); }

Result<void> setup_tray(App& app, TrayOperations ops)
{
    const Policy& policy = policy_of(app);
    bool close_action_quit = ops.read_close_action_quit(app);
    bool autostart_enabled = autostart_in_force(policy, ops.autostart_is_enabled(app)).value;

    TraySpec spec;
    spec.id = tray_id;
    spec.tooltip = "Korvane Ops";
    spec.entries = menu_entries(close_action_quit, autostart_enabled, policy);
    spec.menu_on_left_click = true;
    spec.on_menu = [&app, ops = std::move(ops)](const std::string& id) { handle_tray_menu(app, ops, id); };
    KV_ASSIGN_OR_RETURN(TrayIcon * icon, app.shell().create_tray(spec));

    TrayHandles handles { icon->item("status"), icon->item("keep"), icon->item("autostart"), icon->item("update") };
    bool update_expected = policy.updates_on.value_or(true);
    if (!handles.status || !handles.keep || !handles.autostart || (update_expected && !handles.update))
        return fail("the tray menu lacks an item");
    Shell* shell = app.state_of<Shell>();
    if (!shell)
        return fail("shell state is not registered");
    shell->tray.with([&](std::optional<TrayHandles>& tray) { tray = std::move(handles); });
    return {};
}

} // namespace kv
