// The main window's page after a resume and after a network change.
#include "window/page_revival.hpp"

#include "app/policy.hpp"
#include "fake_platform.hpp"
#include "page/builtin_pages.hpp"
#include "window/main_window.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Tests how the main window's page is revived. action_after_resume picks an action from the kind
// of page shown, the length of the sleep and a threshold. classify_shown_page recognises portal
// pages and offline pages that a BuiltinPages registry opened, and gives an offline page's retry
// address. The fixture wires revive_page_after_sleep_and_network_changes into a fake app, so fake
// sleep and network events drive calls that are recorded on the fake window.
constexpr const char* portal_url = "https://www.korvane.example/operator";
constexpr const char* portal_host = "www.korvane.example";

// The bound is inclusive: 600s against 600s reloads and 599s does not. An offline page retries
// whatever the sleep, and any other page does nothing even with threshold zero.
TEST(PageRevival, ResumeActionByPageAndSleep)
{
    struct Case {
        const char* name;
        ShownPageKind shown;
        std::chrono::seconds slept;
        std::chrono::seconds threshold;
        ResumeAction expected;
    } const cases[] = {
        { "a sleep as long as the threshold reloads", ShownPageKind::Portal, 600s, 600s, ResumeAction::ReloadPortal },
        { "a longer sleep reloads", ShownPageKind::Portal, 86400s, 600s, ResumeAction::ReloadPortal },
        { "a shorter sleep reloads nothing", ShownPageKind::Portal, 599s, 600s, ResumeAction::Nothing },
        { "threshold zero reloads after every resume", ShownPageKind::Portal, 0s, 0s, ResumeAction::ReloadPortal },
        { "the offline page tries again after a short sleep", ShownPageKind::Offline, 0s, 600s,
            ResumeAction::RetryOffline },
        { "the offline page tries again after a long sleep", ShownPageKind::Offline, 86400s, 600s,
            ResumeAction::RetryOffline },
        { "another page stays", ShownPageKind::Other, 86400s, 0s, ResumeAction::Nothing },
    };
    for (auto const& c : cases)
        EXPECT_EQ(action_after_resume(c.shown, c.slept, c.threshold), c.expected) << c.name;
}

TEST(PageRevival, WhatTheWindowShows)
{
    const std::string flights = "https://www.korvane.example/operator/flights?day=1";
    BuiltinPages pages(portal_host, portal_url);
    // Each offline address is produced by this registry, so classify_shown_page can only recognise
    // it through the same instance.
    auto open = [&pages](BuiltinPageKind kind, std::string subject) { return pages.open({ kind, std::move(subject) }); };
    // retry_address stays empty unless the page is offline. A failed page on the portal host is
    // retried as it was, and any other target, including a javascript: address, falls back to
    // portal_url.
    struct Case {
        const char* name;
        std::string address;
        ShownPageKind kind;
        std::string retry_address;
    } const cases[] = {
        { "portal page", flights, ShownPageKind::Portal, "" },
        { "offline page goes back to its page", open(BuiltinPageKind::Offline, flights), ShownPageKind::Offline,
            flights },
        { "offline page of another site goes to the portal", open(BuiltinPageKind::Offline, "https://elsewhere.example/"),
            ShownPageKind::Offline, portal_url },
        { "offline page of a script goes to the portal", open(BuiltinPageKind::Offline, "javascript:alert(1)"),
            ShownPageKind::Offline, portal_url },
        // Only the program's own pages count: an address naming a target of its own is none.
        { "an offline address the program did not open",
            "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Felsewhere.example%2F", ShownPageKind::Other,
            "" },
        { "an offline address with a made-up token",
            "kvops-app://app.kvops.invalid/index.html?id=00112233445566778899aabbccddeeff", ShownPageKind::Other, "" },
        { "crashed page", open(BuiltinPageKind::Crashed, flights), ShownPageKind::Other, "" },
        { "untrusted page", open(BuiltinPageKind::Untrusted, portal_host), ShownPageKind::Other, "" },
        { "portal path outside the app", "https://www.korvane.example/shop", ShownPageKind::Other, "" },
        { "another site", "https://elsewhere.example/operator", ShownPageKind::Other, "" },
        { "blank page", "about:blank", ShownPageKind::Other, "" },
        { "nothing loaded yet", "", ShownPageKind::Other, "" },
    };
    for (auto const& c : cases) {
        ShownPage shown = classify_shown_page(c.address, &pages, portal_host);
        EXPECT_EQ(shown.kind, c.kind) << c.name;
        EXPECT_EQ(shown.retry_address, c.retry_address) << c.name;
    }
    // With a null registry even an address this registry opened is classed as Other, so
    // recognising offline pages depends on the registry passed in.
    EXPECT_EQ(classify_shown_page(open(BuiltinPageKind::Offline, flights), nullptr, portal_host).kind,
        ShownPageKind::Other)
        << "without built-in pages";
}

class PageRevivalInTheApp : public ::testing::Test {
protected:
    // BuiltinPages is managed in the app state before the revival handlers are installed, and
    // pages points at that managed instance, so offline_page produces addresses the handlers
    // recognise.
    void SetUp() override
    {
        app = platform.make_app();
        auto context = make_start_context(portal_url, { "korvane-ops" });
        ASSERT_TRUE(context);
        ASSERT_TRUE(app->state().manage<BuiltinPages>(portal_host, portal_url));
        pages = app->state_of<BuiltinPages>();
        revive_page_after_sleep_and_network_changes(*app, *context);
    }

    std::string offline_page(const std::string& failed) { return pages->open({ BuiltinPageKind::Offline, failed }); }

    // The window is created under main_window_label, the label the revival handlers act on; the
    // returned fake records every load and reload call.
    fake::FakeWindow* open_main_window(const std::string& url, bool visible)
    {
        WindowSpec spec;
        spec.label = main_window_label;
        spec.url = url;
        spec.visible = visible;
        EXPECT_TRUE(platform.shell.create_window(spec));
        return platform.shell.fake_window(main_window_label);
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    BuiltinPages* pages = nullptr;
};

// Going by the names of the 11-minute and 9-minute cases, the default threshold lies between them.
// Visibility never changes, and a hidden offline page still gets a load of its failed page.
TEST_F(PageRevivalInTheApp, ResumeReloadsOrRetriesAndNeverShowsTheWindow)
{
    const std::string page = std::string(portal_url) + "/board";
    struct Case {
        const char* name;
        std::string url;
        bool visible;
        std::chrono::seconds slept;
        std::vector<std::string> calls;
    } const cases[] = {
        { "a shown portal page after a long sleep", page, true, 11min, { "reload" } },
        { "a hidden portal page after a long sleep", page, false, 11min, { "reload" } },
        { "a portal page after a short sleep (default threshold)", page, true, 9min, {} },
        { "a hidden offline page", offline_page(page), false, 0s, { "load " + page } },
    };
    for (auto const& c : cases) {
        // Clearing the windows lets each case create a fresh window under the same label, with an
        // empty call list.
        platform.shell.windows.clear();
        fake::FakeWindow* window = open_main_window(c.url, c.visible);
        platform.sleep.resumed(c.slept);
        EXPECT_EQ(window->calls, c.calls) << c.name;
        EXPECT_EQ(window->visible, c.visible) << c.name;
    }
}

// The Policy is managed after SetUp installed the handlers, yet a zero-second sleep reloads, so
// the threshold is looked up when the resume arrives.
TEST_F(PageRevivalInTheApp, TheThresholdInForceHolds)
{
    // The administrators' policy: every resume reloads.
    ASSERT_TRUE(app->state().manage<Policy>(Policy { .reload_after_sleep_minutes = 0 }));
    fake::FakeWindow* window = open_main_window(std::string(portal_url) + "/board", true);
    platform.sleep.resumed(0s);
    EXPECT_EQ(window->calls, std::vector<std::string> { "reload" });
}

// The offline page is loaded again only when the network comes back available; a portal page is
// never reloaded by a network change.
TEST_F(PageRevivalInTheApp, NetworkBackRetriesOnlyTheOfflinePage)
{
    const std::string page = std::string(portal_url) + "/board";
    struct Case {
        const char* name;
        std::string url;
        bool available;
        std::vector<std::string> calls;
    } const cases[] = {
        { "offline page, network available", offline_page(page), true, { "load " + page } },
        { "offline page, no network", offline_page(page), false, {} },
        { "portal page", page, true, {} },
    };
    for (auto const& c : cases) {
        platform.shell.windows.clear();
        fake::FakeWindow* window = open_main_window(c.url, true);
        platform.network.changed(c.available);
        EXPECT_EQ(window->calls, c.calls) << c.name;
    }
}

// With no main window, both events must pass without creating one.
TEST_F(PageRevivalInTheApp, WithoutAMainWindowNothingHappens)
{
    platform.sleep.resumed(1h);
    platform.network.changed(true);
    EXPECT_TRUE(platform.shell.windows.empty());
}

} // namespace
} // namespace kv
