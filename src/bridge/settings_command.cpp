// desktop_settings_set: the close behaviour and start with the computer, with
// the tray's check marks following each change that took effect; a setting
// the policy file fixes stays as it is.
#include "bridge/handlers.hpp"

#include "app/policy.hpp"
#include "settings/autostart.hpp"
#include "settings/settings_store.hpp"
#include "app/shell_state.hpp"

namespace kv {
namespace {

// Check marks are only a view of the setting: absent handles and failures are ignored.
void set_tray_check(App& app, std::shared_ptr<TrayItem> TrayHandles::* item, bool checked)
{
    auto* shell = app.state_of<Shell>();
    if (!shell)
        return;
    shell->tray.with([&](std::optional<TrayHandles>& tray) {
        if (tray && (*tray).*item)
            (void)((*tray).*item)->set_checked(checked);
    });
}

} // namespace

void handle_desktop_settings_set(App& app, const CommandArgs& args, Responder responder)
{
    const Policy& policy = policy_of(app);
    // A key the policy fixes changes nothing; the other key is still applied,
    // and the call then tells the page that its organisation decides.
    bool managed_key_given = false;
    auto close_action = args.string("closeAction");
    if (close_action && policy.close_action_quit) {
        managed_key_given = true;
    } else if (close_action && (*close_action == "tray" || *close_action == "quit")) {
        bool quit = *close_action == "quit";
        auto saved = write_close_action(app, quit);
        set_tray_check(app, &TrayHandles::keep, !quit);
        // The value holds for this run, but the page must not believe that it
        // outlives it; the first failure ends the call, as for autostart.
        if (!saved) {
            responder.reject(saved.error().message);
            return;
        }
    }
    // A close behaviour applied above stays even when this fails.
    auto autostart = args.boolean("autostart");
    if (autostart && policy.autostart) {
        managed_key_given = true;
    } else if (autostart) {
        auto changed = *autostart ? autostart_enable(app) : autostart_disable(app);
        if (!changed) {
            responder.reject(changed.error().message);
            return;
        }
        set_tray_check(app, &TrayHandles::autostart, *autostart);
    }
    if (managed_key_given) {
        responder.reject(policy_managed_error);
        return;
    }
    responder.resolve(nullptr);
}

} // namespace kv
