// Update entry points on the application handle.
#include "autoupdate/update_commands.hpp"

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/policy.hpp"
#include "app/shell_state.hpp"
#include "app/start_context.hpp"
#include "base/workers.hpp"
#include "autoupdate/check_run.hpp"
#include "installer/install.hpp"
#include "installer/user_dirs.hpp"
#include "url/url.hpp"

#include <algorithm>

namespace kv {
namespace {

constexpr std::chrono::seconds schedule_pause { 300 };

Workers& workers(App& app)
{
    if (auto* existing = app.state_of<Workers>())
        return *existing;
    // A concurrent first use may have registered it meanwhile; either way one record results.
    (void)app.state().manage<Workers>();
    return *app.state_of<Workers>();
}

// The announcement is handed to the main-loop thread without waiting for it:
// a worker that waited there could hold up the exit, which joins the workers
// on that very thread.
class QueuedTrayItem final : public TrayItem {
public:
    QueuedTrayItem(MainLoop& loop, std::shared_ptr<TrayItem> item)
        : m_loop(loop)
        , m_item(std::move(item))
    {
    }
    Result<void> set_text(const std::string& text) override
    {
        m_loop.post([item = m_item, text] { (void)item->set_text(text); });
        return {};
    }
    Result<void> set_checked(bool checked) override
    {
        m_loop.post([item = m_item, checked] { (void)item->set_checked(checked); });
        return {};
    }
    Result<void> set_enabled(bool enabled) override
    {
        m_loop.post([item = m_item, enabled] { (void)item->set_enabled(enabled); });
        return {};
    }

private:
    MainLoop& m_loop;
    std::shared_ptr<TrayItem> m_item;
};

class QueuedNotifier final : public Notifier {
public:
    QueuedNotifier(MainLoop& loop, Notifier& notifier)
        : m_loop(loop)
        , m_notifier(notifier)
    {
    }
    Result<void> notify(const std::string& summary, const std::string& body) override
    {
        m_loop.post([&notifier = m_notifier, summary, body] { (void)notifier.notify(summary, body); });
        return {};
    }

private:
    MainLoop& m_loop;
    Notifier& m_notifier;
};

std::shared_ptr<TrayItem> copy_update_item(App& app)
{
    auto* shell = app.state_of<Shell>();
    if (!shell)
        return nullptr;
    // Copied under the lock of Shell.tray; the lock is released before the item is used.
    auto item = shell->tray.with([](std::optional<TrayHandles>& handles) -> std::shared_ptr<TrayItem> {
        return handles ? handles->update : nullptr;
    });
    return item ? std::make_shared<QueuedTrayItem>(app.loop(), std::move(item)) : nullptr;
}

std::vector<std::string> split_dirs(const std::string& list)
{
    std::vector<std::string> dirs;
    for (size_t start = 0; start <= list.size();) {
        size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            dirs.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

nlohmann::ordered_json state_view(App& app)
{
    auto* state = app.state_of<updater::UpdaterState>();
    if (!state)
        return nullptr;
    return state->snapshot();
}

} // namespace

updater::EngineSettings engine_settings_from_config(std::string_view bundle_type, const Policy& policy)
{
    const auto& config = builtin_config();
    updater::EngineSettings settings;
    // An internal mirror replaces the address; the key stays the built-in one,
    // so the mirror can only serve what the publisher signed.
    settings.endpoints = { policy.update_manifest.value_or(config.update_endpoint) };
    settings.pubkey = config.update_pubkey;
    settings.current_version = config.version;
    settings.bundle_type = std::string(bundle_type);
    settings.download_dir = installer::update_download_dir();
    settings.user_agent = config.package_name + "/" + config.version;
    return settings;
}

bool updates_switched_off(App& app) { return !policy_of(app).updates_on.value_or(true); }

void run_check(App& app, std::stop_token stop)
{
    auto* state = app.state_of<updater::UpdaterState>();
    if (!state || updates_switched_off(app))
        return;
    updater::CheckRunHooks hooks;
    hooks.update_item = [&app] { return copy_update_item(app); };
    std::optional<QueuedNotifier> notifier;
    if (Notifier* platform_notifier = app.platform().notifier) {
        notifier.emplace(app.loop(), *platform_notifier);
        hooks.notifier = &*notifier;
    }
    if (Clock* clock = app.platform().clock)
        hooks.wall_now = [clock] { return clock->wall_now(); };
    updater::run_check(*state, app.state_of<updater::UpdateEngine>(), hooks, std::move(stop));
}

void spawn_check(App& app)
{
    if (updates_switched_off(app))
        return;
    workers(app).spawn([&app](std::stop_token stop) { run_check(app, stop); });
}

void start_update_schedule(App& app)
{
    // Switched off, the package repository brings new versions: nothing asks the update host.
    if (updates_switched_off(app))
        return;
    workers(app).spawn([&app](std::stop_token stop) {
        do
            run_check(app, stop);
        while (Workers::sleep_for(stop, schedule_pause));
    });
}

Result<void> install_ready(App& app)
{
    if (updates_switched_off(app))
        return fail(policy_managed_error);
    auto* state = app.state_of<updater::UpdaterState>();
    auto ready = state ? state->take_ready() : std::nullopt;
    if (!ready)
        return fail("no_update_ready");
    auto* engine = app.state_of<updater::UpdateEngine>();
    if (!engine)
        return fail("the update engine is not installed");
    KV_TRY(engine->verify(ready->descriptor, ready->file));

    const ProcessInfo& process = app.process();
    std::string program = process.appimage && !process.appimage->empty() ? *process.appimage : process.executable;
    installer::InstallTarget target;
    target.bundle_type = engine->settings().bundle_type;
    target.appimage_path = program;
    target.candidate_dirs = installer::install_candidate_dirs(program);
    if (auto const& dirs = builtin_config().install_tool_dirs)
        target.tool_dirs = split_dirs(*dirs);
    target.verify_package = [engine, &update = ready->descriptor](int fd) { return engine->verify(update, fd); };
    KV_TRY(installer::install_update(target, ready->file.fd()));
    // The installed file is of no further use; it goes before the process does.
    ready.reset();

    KV_TRY(app.loop().restart(program, restart_arguments(process.args)));
    // The page that asked must never see its call settle: the restart is its
    // answer. Its process would outlive this one for a moment and hear that
    // the call went unanswered.
    app.shell().end_web_processes();
    return {};
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args)
{
    std::vector<std::string> kept;
    for (size_t i = 1; i < args.size(); ++i) {
        auto url = url::Url::parse(args[i]);
        if (url && url->scheme() == builtin_config().deep_link_scheme)
            continue;
        // Clearing the site data was asked for once; the new version keeps the session.
        if (args[i] == clear_site_data_argument)
            continue;
        kept.push_back(args[i]);
    }
    return kept;
}

void handle_desktop_update_state(App& app, const nlohmann::json&, Responder responder)
{
    responder.resolve(state_view(app));
}

void handle_desktop_update_check(App& app, const nlohmann::json&, Responder responder)
{
    if (updates_switched_off(app)) {
        responder.reject(policy_managed_error);
        return;
    }
    workers(app).spawn([&app, responder](std::stop_token stop) mutable {
        run_check(app, stop);
        responder.resolve(state_view(app));
    });
}

void handle_desktop_update_install(App& app, const nlohmann::json&, Responder responder)
{
    // On success the program restarts and the page's promise never settles.
    if (auto installed = install_ready(app); !installed)
        responder.reject(installed.error().message);
}

} // namespace kv
