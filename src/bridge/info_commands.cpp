// The info and external-open commands: what the shell runs on and how it is
// set up, and handing links to the user's own programs.
#include "app/app.hpp"
#include "settings/autostart.hpp"
#include "app/config.hpp"
#include "bridge/handlers.hpp"
#include "settings/settings_store.hpp"
#include "url/url.hpp"

#include <array>
#include <string_view>

namespace kv {

namespace {
// Everything else, plain http included, is refused.
constexpr std::array<std::string_view, 3> external_open_schemes { "https", "mailto", "tel" };
} // namespace

void handle_desktop_info(App& app, const CommandArgs&, Responder responder)
{
    nlohmann::ordered_json info;
    info["version"] = builtin_config().version;
    info["platform"] = "linux";
    info["arch"] = "x86_64";
    info["channel"] = "download";
    // The values in force: the policy's where it fixes them.
    info["closeAction"] = read_close_action_quit(app) ? "quit" : "tray";
    info["autostart"] = autostart_on(app);
    responder.resolve(info);
}

void handle_desktop_open_external(App& app, const CommandArgs& args, Responder responder)
{
    auto url = url::Url::parse(args.string("url").value_or(""));
    if (!url) {
        responder.reject("invalid_url");
        return;
    }
    bool accepted = false;
    for (auto scheme : external_open_schemes)
        accepted = accepted || url->scheme() == scheme;
    if (!accepted) {
        responder.reject("scheme_not_allowed");
        return;
    }
    // The default handler's failures (no browser installed) are not reported.
    (void)app.opener().open(url->href());
    responder.resolve(nullptr);
}

} // namespace kv
