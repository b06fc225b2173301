// Entry into the desktop platform: initialises GTK, builds the adapters and
// hands them to the core's startup sequence.
#include "platform/platform_main.hpp"

#include "app/automation.hpp"
#include "app/config.hpp"
#include "autoupdate/offline_update_host.hpp"
#include "settings/profile_secret_store.hpp"
#include "startup/startup.hpp"
#include "platform/links/activation_token.hpp"
#include "platform/automation_host.hpp"
#include "platform/window/download_manager.hpp"
#include "platform/glib/gio_opener.hpp"
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/window/gtk_window_shell.hpp"
#include "platform/services/http_soup.hpp"
#include "platform/services/network_watch_gio.hpp"
#include "platform/services/notifier_dbus.hpp"
#include "platform/glib/signals.hpp"
#include "platform/links/instance_bus_gdbus.hpp"
#include "platform/services/secret_store_libsecret.hpp"
#include "platform/services/sleep_watch_logind.hpp"
#include "platform/glib/system_clock.hpp"
#include "platform/tray/tray_host_watch.hpp"
#include "platform/tray/tray_indicator.hpp"
#include "platform/web/network_settings.hpp"
#include "platform/web/sandbox_probe.hpp"
#include "platform/web/web_context.hpp"
#include "platform/dialogs/notice_window.hpp"
#include "updater/bundle_mark.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <optional>

namespace kv::platform {
namespace {

// APPIMAGE when it names the image this program runs from.
std::optional<std::string> own_appimage_of(const std::string& bundle_type, const std::string& executable)
{
    std::optional<std::string_view> appimage;
    if (const char* value = std::getenv("APPIMAGE"))
        appimage = value;
    std::optional<std::string> appdir;
    if (const char* value = std::getenv("APPDIR")) {
        if (char* resolved = ::realpath(value, nullptr)) {
            appdir = resolved;
            std::free(resolved);
        }
    }
    return updater::own_appimage(bundle_type, executable, appimage,
        appdir ? std::optional<std::string_view>(*appdir) : std::nullopt);
}

} // namespace

int run(const ShellLaunch& launch)
{
    // Its few milliseconds pass while GTK loads.
    SandboxProbe sandbox = SandboxProbe::start();
    int argc = launch.argc;
    char** argv = launch.argv;
    ProcessInfo process;
    process.args.assign(argv, argv + argc);
    process.executable = launch.executable;
    process.bundle_type = launch.bundle_type;
    process.appimage = own_appimage_of(process.bundle_type, process.executable);
    const std::string own_activation_token = launch.activation_token;
    // Automation mode moves the run into a private profile before GTK, GLib
    // or WebKit read a directory.
    std::optional<AutomationProfile> automation_profile;
    if (has_automation_flag(process.args)) {
        auto profile = AutomationProfile::create();
        if (!profile) {
            std::fprintf(stderr, "Korvane Ops konnte nicht starten: %s\n", profile.error().message.c_str());
            return 1;
        }
        automation_profile.emplace(std::move(*profile));
    } else {
        remove_remote_inspector_environment();
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("Failed to initialize gtk backend!\n", stderr);
        return 1;
    }
    // The window class and Wayland app id match the launcher entry's StartupWMClass.
    g_set_prgname("org.korvane.ops");
    gdk_set_program_class("org.korvane.ops");
    g_set_application_name(builtin_config().product_name.c_str());

    // Without the sandbox no portal page is shown at all: the window says
    // so, and the cause goes to the log, for the IT support.
    if (auto failure = sandbox.failure()) {
        std::fprintf(stderr, "Korvane Ops kann seine Schutzumgebung nicht starten: %s\n", failure->c_str());
        run_notice_window(sandbox_failure_notice);
        return 1;
    }

    GtkMainLoop loop;
    end_loop_on_termination_signals(loop);
    // The network keys act before the web context's network process starts.
    LoadedPolicy policy = load_policy(builtin_config().policy_file);
    set_negotiate_allowlist(policy.policy);
    WebContext web_context(process.executable);
    apply_proxy_policy(web_context.get(), policy.policy);
    GtkWindowShell shell(loop, web_context);
    ActivationTokens activation_tokens;
    shell.set_activation_tokens(activation_tokens);
    std::optional<AutomationHost> automation;
    if (automation_profile)
        automation.emplace(web_context, shell);
    shell.set_tray_factory([&loop](const TraySpec& spec) { return create_indicator_tray(loop, spec); });
    GioOpener opener;
    DbusNotifier notifier;
    DownloadManager downloads(web_context, shell, notifier);
    SystemClock clock;
    GdbusInstanceBus instance_bus(activation_tokens, own_activation_token);
    LibsecretStore secrets;
    DbusTrayHostWatch tray_host(
        indicator_library_available() ? TrayIconSupport::Available : TrayIconSupport::Missing);
    LogindSleepWatch sleep_watch;
    GioNetworkWatch network_watch;

    Platform platform;
    platform.shell = &shell;
    platform.notifier = &notifier;
    std::optional<UserEnvironmentOpener> user_opener;
    if (automation_profile)
        user_opener.emplace(automation_profile->original_environment());
    platform.opener = user_opener ? static_cast<Opener*>(&*user_opener) : &opener;
    platform.clock = &clock;
    platform.instance_bus = &instance_bus;
    platform.site_data = &web_context;
    platform.tray_host = &tray_host;
    platform.sleep = &sleep_watch;
    platform.network = &network_watch;
    platform.secrets = &secrets;
    platform.http = make_soup_http_client(
        { builtin_config().extra_ca_file, policy.policy.proxy, stored_proxy_credentials });
    // Automation runs keep off the user's secret store and never update.
    std::optional<ProfileSecretStore> profile_secrets;
    if (automation_profile) {
        profile_secrets.emplace(automation_profile->root() / "secrets.json");
        platform.secrets = &*profile_secrets;
        platform.http = make_offline_update_host();
    }
    platform.process = std::move(process);
    platform.policy = std::move(policy);
    return kv::run(std::move(platform));
}

} // namespace kv::platform
