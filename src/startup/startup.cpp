// The startup sequence and the setup step. Start reading the program here.
#include "startup/startup.hpp"

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/policy.hpp"
#include "bridge/dispatcher.hpp"
#include "window/main_window.hpp"
#include "window/page_revival.hpp"
#include "startup/services.hpp"
#include "app/shell_state.hpp"
#include "links/deep_links.hpp"
#include "tray/tray_menu.hpp"
#include "autoupdate/update_setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kv {

namespace {
// The update is installed but the new program did not start: nothing runs
// any more, so the user must be told where they will look.
void report_failed_restart(const Platform& platform, const std::string& reason)
{
    std::fprintf(stderr, "Korvane Ops: Neustart nach dem Update fehlgeschlagen: %s\n", reason.c_str());
    std::fflush(stderr);
    if (!platform.notifier)
        return;
    (void)platform.notifier->notify("Korvane Ops konnte nicht neu starten",
        "Das Update ist installiert, aber das Programm startete nicht (" + reason
            + "). Bitte starten Sie Korvane Ops von Hand.");
    platform.notifier->flush();
}

// The policy is read before anything that depends on it (unless the platform
// already has); what it could not use goes to the standard error stream.
LoadedPolicy read_policy(std::optional<LoadedPolicy> read)
{
    LoadedPolicy loaded = read ? std::move(*read) : load_policy(builtin_config().policy_file);
    for (const std::string& message : loaded.messages)
        std::fprintf(stderr, "Korvane Ops: %s\n", message.c_str());
    std::fflush(stderr);
    return loaded;
}

Result<void> run_setup(App& app, const StartContext& context, const LoadedPolicy& policy)
{
#ifdef KVOPS_TEST_BUILD
    if (const char* injected = std::getenv(injected_setup_failure_env); injected && *injected)
        return fail(injected);
#endif
    // 1-2. The main window, then its close and focus handler.
    KV_TRY(create_main_window(app, context));
    attach_main_window_handler(app);
    revive_page_after_sleep_and_network_changes(app, context);
    // 3. Tray icon and menu; their handles go to Shell.tray.
    KV_TRY(setup_tray(app));
    // 4. Links of this start and later ones.
    setup_deep_links(app);
    // 5-6. Update state, then the background update schedule.
    setup_updates(app);
    // A broken policy file leaves every choice to the user; whoever manages
    // the computer should hear of it, once per start.
    if (policy.state == PolicyState::Broken)
        (void)app.notifier().notify("Korvane Ops", broken_policy_notification(policy.path));
    return {};
}

} // namespace

int run(Platform platform)
{
    auto const& config = builtin_config();
    if (auto problem = check_pubkey_shape(config.update_pubkey))
        fail_startup("update public key: " + *problem);
    auto context = make_start_context(config.portal_url, platform.process.args);
    if (!context)
        fail_startup(context.error().message);

    LoadedPolicy policy = read_policy(std::exchange(platform.policy, std::nullopt));

    AppBuilder builder;
    add_services(builder, platform, policy.policy);
    builder.manage<Shell>(context->portal_origin);
    builder.manage<Policy>(policy.policy);
    builder.setup(
        [context = *context, policy = std::move(policy)](App& app) { return run_setup(app, context, policy); });

    // The shell learns the portal from the core, before the first window.
    if (platform.shell)
        platform.shell->set_portal_origin(context->portal_origin);

    auto built = builder.build(std::move(platform));
    if (!built)
        fail_startup(built.error().message);
    if (!built->app)
        return 0; // a service ended the start (a second copy handed on its arguments)
    App& app = *built->app;
    // Page calls go straight to the bridge's entry; the first can come with
    // the loop's first turn.
    app.shell().set_page_call_receiver(
        [&app](const PageCall& call, Responder responder) { handle_page_call(app, call, std::move(responder)); });
    int code = app.loop().run();
    app.run_exit_work();
    if (auto restarted = app.loop().after_exit_work(); !restarted) {
        report_failed_restart(app.platform(), restarted.error().message);
        return restart_failed_exit_code;
    }
    return code;
}

} // namespace kv
