// The check run and its announcement.
#include "autoupdate/check_run.hpp"

namespace kv::updater {
namespace {

// Ends with CheckFailed when there is no engine or the check or download fails, and with NoUpdate
// when nothing is offered or that version is already ready; only otherwise does it download and
// move the descriptor and file into ReadyUpdate.
CheckOutcome check_and_download(UpdaterState& state, UpdateEngine* engine, std::stop_token stop)
{
    if (!engine)
        return CheckFailed { "the update engine is not installed" };
    auto found = engine->check(stop);
    if (!found)
        return CheckFailed { found.error().message };
    // An empty result from the check means the host offers no newer version.
    if (!*found)
        return NoUpdate {};
    // The ready update of this very version is kept; no second download.
    if (state.ready_matches((*found)->version))
        return NoUpdate {};
    auto file = engine->download(**found, stop);
    if (!file)
        return CheckFailed { file.error().message };
    return ReadyUpdate { std::move(**found), std::move(*file) };
}

void announce(const std::string& version, bool is_new, const CheckRunHooks& hooks)
{
    // The tray item is fetched before any text is set; with no hook or no tray only the
    // notification remains.
    std::shared_ptr<TrayItem> item = hooks.update_item ? hooks.update_item() : nullptr;
    if (item) {
        // Errors of purely visible changes are dropped.
        (void)item->set_text(ready_item_text(version));
        (void)item->set_enabled(true);
    }
    if (is_new && hooks.notifier)
        (void)hooks.notifier->notify(ready_notification_title, ready_notification_body(version));
}

} // namespace

std::string ready_item_text(const std::string& version) { return "Neu starten: Version " + version + " installieren"; }

std::string ready_notification_body(const std::string& version)
{
    return "Version " + version + " ist geladen. Neu starten, wenn es passt.";
}

void run_check(UpdaterState& state, UpdateEngine* engine, const CheckRunHooks& hooks, std::stop_token stop)
{
    // Single flight: while another run is under way, this call returns without checking.
    if (!state.try_begin_run())
        return;
    CheckOutcome outcome = check_and_download(state, engine, stop);
    std::optional<std::string> downloaded_version;
    // The version is copied out first, because the outcome is moved into finish_run.
    if (auto* ready = std::get_if<ReadyUpdate>(&outcome))
        downloaded_version = ready->descriptor.version;
    auto now = hooks.wall_now ? hooks.wall_now() : std::chrono::system_clock::now();
    // finish_run decides whether this version counts as new, so a repeated download updates the
    // tray text but posts no second notification.
    bool is_new = state.finish_run(std::move(outcome), now);
    if (downloaded_version)
        announce(*downloaded_version, is_new, hooks);
}

} // namespace kv::updater
