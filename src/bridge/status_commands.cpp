// The status and badge commands: what the portal reports about itself, shown
// in the tray's status line and tooltip and as the launcher badge.
#include "bridge/status_commands.hpp"

#include "app/app.hpp"
#include "app/config.hpp"
#include "bridge/handlers.hpp"
#include "window/main_window.hpp"
#include "app/shell_state.hpp"

namespace kv {

namespace {
constexpr const char* separator = " \u00b7 ";
constexpr const char* tray_id = "main";
} // namespace

std::string status_line(bool online, uint32_t pending)
{
    std::string count = std::to_string(pending);
    if (online)
        return pending == 0 ? std::string("Online") + separator + "alles abgeglichen"
                            : std::string("Online") + separator + "gleicht " + count + " \u00c4nderungen ab";
    return pending == 0 ? std::string("Offline") : std::string("Offline") + separator + count + " \u00c4nderungen warten";
}

std::string status_tooltip(const std::string& line, std::optional<uint32_t> unread)
{
    std::string tooltip = builtin_config().product_name + separator;
    if (unread && *unread != 0)
        tooltip += std::to_string(*unread) + " neu" + separator;
    return tooltip + line;
}

void handle_desktop_status(App& app, const CommandArgs& args, Responder responder)
{
    // The dispatcher has read both required keys.
    std::string line = status_line(args.boolean("online").value_or(false), args.u32("pending").value_or(0));
    // On the main-loop thread the item may change while the lock is held.
    if (auto* shell = app.state_of<Shell>()) {
        shell->tray.with([&](std::optional<TrayHandles>& tray) {
            if (tray && tray->status)
                (void)tray->status->set_text(line);
        });
    }
    if (TrayIcon* icon = app.shell().find_tray(tray_id))
        (void)icon->set_tooltip(status_tooltip(line, args.u32("unread")));
    responder.resolve(nullptr);
}

void handle_desktop_badge(App& app, const CommandArgs& args, Responder responder)
{
    uint32_t count = args.u32("count").value_or(0);
    if (Window* window = app.shell().find_window(main_window_label))
        (void)window->set_badge_count(count > 0 ? std::optional<uint32_t>(count) : std::nullopt);
    responder.resolve(nullptr);
}

} // namespace kv
