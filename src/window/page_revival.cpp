// The main window's page after sleep and network changes; see page_revival.hpp.
#include "window/page_revival.hpp"

#include "page/builtin_pages.hpp"
#include "page/navigation_policy.hpp"
#include "settings/settings_store.hpp"
#include "window/main_window.hpp"

#include <cstdio>

namespace kv {
namespace {

// Counts only http and https addresses that classify_navigation calls InApp, so a built-in page, a
// sign-in host or any other scheme never counts as a portal page.
bool is_in_app_web_address(const url::Url& url, std::string_view portal_host)
{
    return (url.scheme() == "https" || url.scheme() == "http")
        && classify_navigation(url, portal_host) == NavigationVerdict::InApp;
}

// Gives the clause for the resume log line. Nothing and any value outside the switch both read
// "the page stays".
const char* describe(ResumeAction action)
{
    switch (action) {
    case ResumeAction::RetryOffline:
        return "the offline page tries again";
    case ResumeAction::ReloadPortal:
        return "reloading the page";
    case ResumeAction::Nothing:
        break;
    }
    return "the page stays";
}

} // namespace

// Built-in pages are checked first. An offline page gets its retry address from pages->way_back,
// not from its own query, and any other built-in page is Other. With null pages the step is
// skipped. An address that fails to parse or is not an in-app web address is Other too.
ShownPage classify_shown_page(std::string_view address, const BuiltinPages* pages, std::string_view portal_host)
{
    // What the offline page goes back to is the program's, never its address's.
    if (auto page = pages ? pages->page_at(address) : std::nullopt) {
        if (page->kind == BuiltinPageKind::Offline)
            return { ShownPageKind::Offline, pages->way_back(*page) };
        return {};
    }
    auto parsed = url::Url::parse(address);
    if (parsed && is_in_app_web_address(*parsed, portal_host))
        return { ShownPageKind::Portal, {} };
    return {};
}

// The threshold is inclusive. With threshold 3600 s, a sleep of 3600 s gives ReloadPortal and 3599
// s gives Nothing. Offline retries whatever the sleep, and Other never acts.
ResumeAction action_after_resume(ShownPageKind shown, std::chrono::seconds slept, std::chrono::seconds threshold)
{
    switch (shown) {
    case ShownPageKind::Offline:
        return ResumeAction::RetryOffline;
    case ShownPageKind::Portal:
        return slept >= threshold ? ResumeAction::ReloadPortal : ResumeAction::Nothing;
    case ShownPageKind::Other:
        break;
    }
    return ResumeAction::Nothing;
}

// The page is classified when each event arrives, from the window's current URL, because it may
// have changed since setup. The handlers keep app by reference, so app must outlive both watches.
// A platform without a sleep or network watch gets no handler for it.
void revive_page_after_sleep_and_network_changes(App& app, const StartContext& context)
{
    auto shown_now = [&app, host = context.portal_host](Window& window) {
        return classify_shown_page(window.current_url(), app.state_of<BuiltinPages>(), host);
    };
    if (SleepWatch* sleep = app.platform().sleep) {
        // The threshold is read at every resume, not once at setup, so a changed setting applies
        // to the next resume. With no main window nothing is done or logged.
        sleep->on_resume([&app, shown_now](std::chrono::seconds slept) {
            Window* window = app.shell().find_window(main_window_label);
            if (!window)
                return;
            ShownPage shown = shown_now(*window);
            ResumeAction action = action_after_resume(shown.kind, slept, reload_after_sleep_threshold(app));
            std::fprintf(stderr, "Korvane Ops: resumed after %lld s of sleep; %s\n",
                static_cast<long long>(slept.count()), describe(action));
            // Neither shows a hidden window: it stays in the tray, fresh.
            if (action == ResumeAction::RetryOffline)
                (void)window->load_url(shown.retry_address);
            else if (action == ResumeAction::ReloadPortal)
                (void)window->reload();
        });
    }
    if (NetworkWatch* network = app.platform().network) {
        // Only a network that became available matters. Only the offline page retries here: a
        // portal page is not reloaded on a network change.
        network->on_change([&app, shown_now](bool available) {
            Window* window = app.shell().find_window(main_window_label);
            if (!available || !window)
                return;
            ShownPage shown = shown_now(*window);
            if (shown.kind != ShownPageKind::Offline)
                return;
            std::fputs("Korvane Ops: the network changed; the offline page tries again\n", stderr);
            (void)window->load_url(shown.retry_address);
        });
    }
}

} // namespace kv
