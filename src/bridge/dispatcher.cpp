// The bridge's entry for page calls, and the command table with each
// command's arguments, read before its handler runs.
#include "bridge/dispatcher.hpp"

#include "app/app.hpp"
#include "app/shell_state.hpp"
#include "autoupdate/update_commands.hpp"
#include "bridge/access_rule.hpp"
#include "bridge/handlers.hpp"
#include "webext/bridge_protocol.hpp"

#include <array>

namespace kv {
namespace {

using Handler = void (*)(App&, const CommandArgs&, Responder);

// One row of the command table. An empty `args` span makes read_command_args return empty
// CommandArgs for any argument value, even a non-object one.
struct CommandEntry {
    const char* name;
    std::span<const ArgSpec> args;
    Handler handler;
};

// Keys are read in the listed order, so {"online":"yes","pending":-1} is rejected for online
// before pending is looked at.
constexpr ArgSpec status_args[] = {
    { "online", ArgType::Boolean, ArgPresence::Required },
    { "pending", ArgType::U32, ArgPresence::Required },
    { "unread", ArgType::U32, ArgPresence::Optional },
};
constexpr ArgSpec badge_args[] = { { "count", ArgType::U32, ArgPresence::Required } };
constexpr ArgSpec notify_args[] = {
    { "title", ArgType::String, ArgPresence::Required },
    { "body", ArgType::String, ArgPresence::Required },
    { "url", ArgType::String, ArgPresence::Optional },
};
constexpr ArgSpec settings_args[] = {
    { "closeAction", ArgType::String, ArgPresence::Optional },
    { "autostart", ArgType::Boolean, ArgPresence::Optional },
};
constexpr ArgSpec open_external_args[] = { { "url", ArgType::String, ArgPresence::Required } };

// These three adapt the update handlers to the table's signature. They ignore the read arguments
// and always pass an empty JSON object.
void update_state(App& app, const CommandArgs&, Responder responder)
{
    handle_desktop_update_state(app, nlohmann::json::object(), std::move(responder));
}
void update_check(App& app, const CommandArgs&, Responder responder)
{
    handle_desktop_update_check(app, nlohmann::json::object(), std::move(responder));
}
void update_install(App& app, const CommandArgs&, Responder responder)
{
    handle_desktop_update_install(app, nlohmann::json::object(), std::move(responder));
}

// The row count is part of the type, so adding or removing a command means changing the 10 as
// well.
const std::array<CommandEntry, 10> command_table { {
    { "desktop_info", {}, handle_desktop_info },
    { "desktop_status", status_args, handle_desktop_status },
    { "desktop_badge", badge_args, handle_desktop_badge },
    { "desktop_notify", notify_args, handle_desktop_notify },
    { "desktop_settings_set", settings_args, handle_desktop_settings_set },
    { "desktop_offline_key", {}, handle_desktop_offline_key },
    { "desktop_open_external", open_external_args, handle_desktop_open_external },
    { "desktop_update_check", {}, update_check },
    { "desktop_update_install", {}, update_install },
    { "desktop_update_state", {}, update_state },
} };

} // namespace

// Exact, case-sensitive comparison against every name in the table.
bool is_page_command(std::string_view name)
{
    for (auto const& entry : command_table) {
        if (name == entry.name)
            return true;
    }
    return false;
}

// The access rule runs before anything else, so a refused call's argument text is never parsed.
void handle_page_call(App& app, const PageCall& call, Responder responder)
{
    // 1. The access rule: the window, both committed addresses, a page command.
    const Shell* shell = app.state_of<Shell>();
    PageCaller caller { call.window_label, call.view_committed_url, call.document_committed_url };
    // A missing Shell state is refused with the same text as a call the rule rejects.
    if (!shell || check_page_call(caller, call.command, shell->origin) != AccessVerdict::Allowed) {
        responder.reject(bridge_protocol::refused_call_text(call.command));
        return;
    }
    // 2. The arguments, as the page's JSON.stringify wrote them.
    auto args = parse_command_args(call.command, call.args_json, call.args_fault);
    if (!args) {
        responder.reject(args.error().message);
        return;
    }
    // 3-4. The command's entry reads them and runs its handler.
    dispatch_command(app, call.command, *args, std::move(responder));
}

// The first entry whose name matches exactly reads the arguments and then runs the handler. A read
// failure rejects the call with the page-facing text from read_command_args, and the handler is
// not run.
void dispatch_command(App& app, const std::string& command, const nlohmann::json& args, Responder responder)
{
    for (auto const& entry : command_table) {
        if (command != entry.name)
            continue;
        auto read = read_command_args(command, entry.args, args);
        if (!read) {
            responder.reject(read.error().message);
            return;
        }
        entry.handler(app, *read, responder);
        return;
    }
    // An unknown name gets the same refusal text as a call the access rule refuses, so the page
    // cannot tell the two cases apart.
    responder.reject(bridge_protocol::refused_call_text(command));
}

} // namespace kv
