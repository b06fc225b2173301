// desktop_notify: the texts handed to the notifier, the remembered target,
// what a notifier failure leaves behind, and the follow-up on focus: the
// target opens on the first focus gain of the main window within two
// minutes, once, and never when the window was already in front.
#include "bridge/handlers.hpp"
#include "window/main_window.hpp"
#include "window/notification_followup.hpp"
#include "app/shell_state.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// settled is set only when the responder callback runs, so a call that never settles comes back
// with settled false.
struct Outcome {
    bool settled = false;
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

// Builds a text of times copies of piece; used to reach the length limits exactly.
std::string repeat(std::string_view piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The fixture makes a main window with the default spec and attaches no focus handler, so focus
// changes here never load a target.
class NotifyCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = platform.make_app();
        WindowSpec spec;
        spec.label = main_window_label;
        ASSERT_TRUE(platform.shell.create_window(spec));
        window = platform.shell.fake_window(main_window_label);
    }

    // The outcome is filled by reference from the callback and returned at once, so only a settle
    // that happens during the call is seen.
    Outcome notify(const std::string& title, const std::string& body, std::optional<std::string> url = std::nullopt)
    {
        CommandArgs args;
        args.set("title", title);
        args.set("body", body);
        if (url)
            args.set("url", *url);
        Outcome outcome;
        handle_desktop_notify(*app, args, Responder([&](bool ok, const nlohmann::json& value, const std::string& error) {
            outcome = { true, ok, value, error };
        }));
        return outcome;
    }

    // Copies the stored target out of the shared state so it can be compared after the lock is
    // gone.
    NotificationTarget target()
    {
        return app->state_of<Shell>()->notification_target.with([](NotificationTarget& t) { return t; });
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeWindow* window = nullptr;
};

TEST_F(NotifyCommand, TextsAreCutToTheirLimitInUnicodeScalarValues)
{
    // Limits are 120 for the summary and 400 for the body, counted per character, not per byte:
    // 121 two-byte characters (242 bytes) keep 120 (240 bytes), and 120 three-byte ones (360
    // bytes) stay whole. In the astral-cut row, 119 letters plus one four-byte character make
    // exactly 120, so the next letter goes and the four-byte character is kept whole.
    struct Case {
        const char* name;
        std::string title, body;
        std::string summary_shown, body_shown;
    } const cases[] = {
        { "short texts stay whole", "Neue Nachricht", "Flug 42", "Neue Nachricht", "Flug 42" },
        { "empty texts", "", "", "", "" },
        { "exactly at the limits", repeat("t", 120), repeat("b", 400), repeat("t", 120), repeat("b", 400) },
        { "one past the limits", repeat("t", 121), repeat("b", 401), repeat("t", 120), repeat("b", 400) },
        { "two-byte characters count once", repeat("\xC3\xA4", 121), repeat("\xC3\xB6", 401), repeat("\xC3\xA4", 120),
            repeat("\xC3\xB6", 400) },
        { "three-byte characters at the limit stay whole", repeat("\xE2\x82\xAC", 120), repeat("\xE2\x82\xAC", 400),
            repeat("\xE2\x82\xAC", 120), repeat("\xE2\x82\xAC", 400) },
        { "astral characters count once", repeat("\xF0\x9F\x9B\xAB", 125), repeat("\xF0\x9F\x9B\xAB", 405),
            repeat("\xF0\x9F\x9B\xAB", 120), repeat("\xF0\x9F\x9B\xAB", 400) },
        { "cut lands after a whole astral character", repeat("a", 119) + "\xF0\x9F\x98\x80" + "b",
            repeat("a", 399) + "\xF0\x9F\x98\x80" + "\xC3\xA4", repeat("a", 119) + "\xF0\x9F\x98\x80",
            repeat("a", 399) + "\xF0\x9F\x98\x80" },
        { "nothing is added to a cut text", repeat("x", 200), repeat("y", 1000), repeat("x", 120), repeat("y", 400) },
    };
    for (auto const& c : cases) {
        // The fixture's notifier is reused across rows, so its log is cleared to make each row's
        // single entry the first.
        platform.notifier.sent.clear();
        Outcome outcome = notify(c.title, c.body);
        EXPECT_TRUE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.value, nullptr) << c.name;
        ASSERT_EQ(platform.notifier.sent.size(), 1u) << c.name;
        // Each sent entry pairs the summary with the body, in the order the notifier received
        // them.
        EXPECT_EQ(platform.notifier.sent[0].first, c.summary_shown) << c.name;
        EXPECT_EQ(platform.notifier.sent[0].second, c.body_shown) << c.name;
    }
}

TEST_F(NotifyCommand, TargetIsKeptOnlyForInAppAddresses)
{
    // The kept rows all lie under /operator on the portal host, including a relative path resolved
    // against the origin; /pricing on the same host, other hosts, other schemes and text that does
    // not parse leave no target.
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> target;
    } const cases[] = {
        { "bare path lands on the portal host", "/operator/trips/42", "https://www.korvane.example/operator/trips/42" },
        { "absolute portal address stays", "https://www.korvane.example/operator?tab=2#x",
            "https://www.korvane.example/operator?tab=2#x" },
        { "relative path resolves against the origin", "operator/flights", "https://www.korvane.example/operator/flights" },
        { "another host", "https://evil.example/operator", std::nullopt },
        { "portal path that is not in the app", "/pricing", std::nullopt },
        { "mail link", "mailto:ops@korvane.example", std::nullopt },
        { "script address", "javascript:alert(1)", std::nullopt },
        { "does not parse", "https://exa mple.com/", std::nullopt },
        { "no url", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        Outcome outcome = notify("Titel", "Text", c.url);
        EXPECT_TRUE(outcome.ok) << c.name;
        // The notification is shown even when its url is dropped.
        EXPECT_EQ(platform.notifier.sent.size(), 1u) << c.name << ": the notification is shown either way";
        platform.notifier.sent.clear();
        auto stored = target();
        ASSERT_EQ(stored.url.has_value(), c.target.has_value()) << c.name;
        if (c.target) {
            EXPECT_EQ(stored.url->href(), *c.target) << c.name;
        }
        // The fake clock does not move across rows, so every notification, with or without a kept
        // target, carries this same stamp.
        EXPECT_EQ(stored.posted_at, platform.clock.monotonic) << c.name;
    }
}

// window_was_active is true only when the main window exists, both state queries succeed, and it
// is both focused and visible.
TEST_F(NotifyCommand, WindowWasActiveNeedsFocusAndVisibility)
{
    struct Case {
        const char* name;
        bool focused, visible, queries_fail, window_exists;
        bool active;
    } const cases[] = {
        { "focused and visible", true, true, false, true, true },
        { "focused but hidden", true, false, false, true, false },
        { "visible without focus", false, true, false, true, false },
        { "queries fail", true, true, true, true, false },
        { "no main window", true, true, false, false, false },
    };
    for (auto const& c : cases) {
        // A platform per row, since one row must run with no main window at all.
        fake::FakePlatform local;
        auto local_app = local.make_app();
        if (c.window_exists) {
            WindowSpec spec;
            spec.label = main_window_label;
            ASSERT_TRUE(local.shell.create_window(spec));
            auto* w = local.shell.fake_window(main_window_label);
            w->focused = c.focused;
            w->visible = c.visible;
            // Failing queries make the window count as not active, yet the notification still
            // succeeds.
            w->fail_queries = c.queries_fail;
        }
        CommandArgs args;
        args.set("title", std::string("t"));
        args.set("body", std::string("b"));
        bool ok = false;
        handle_desktop_notify(*local_app, args, Responder([&](bool success, const nlohmann::json&, const std::string&) {
            ok = success;
        }));
        EXPECT_TRUE(ok) << c.name;
        bool active = local_app->state_of<Shell>()->notification_target.with(
            [](NotificationTarget& t) { return t.window_was_active; });
        EXPECT_EQ(active, c.active) << c.name;
    }
}

TEST_F(NotifyCommand, AnUnreachableBusRejectsWithItsTextAndKeepsTheTarget)
{
    ASSERT_TRUE(notify("Erste", "Nachricht", "/operator/a").ok);
    auto before = target();
    // Time, focus and the bus all change after the first target is stored, so any overwrite by the
    // failed call would show in the stamp or the url.
    platform.clock.monotonic += std::chrono::seconds(5);
    window->focused = true;
    // With the bus set unreachable the notifier fails, and the rejection must carry this text
    // unchanged.
    platform.notifier.bus_unreachable = "Could not connect: No such file or directory";

    Outcome outcome = notify("Zweite", "Nachricht", "/operator/b");
    EXPECT_TRUE(outcome.settled);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Could not connect: No such file or directory");
    auto after = target();
    ASSERT_TRUE(after.url);
    // The stored url stays /operator/a; the failed second call's /operator/b never replaces it.
    EXPECT_EQ(after.url->href(), before.url->href());
    // The stamp is still the one from before the 5 s step, so nothing was recorded for the failed
    // call.
    EXPECT_EQ(after.posted_at, before.posted_at);
    EXPECT_EQ(after.window_was_active, before.window_was_active);
}

TEST_F(NotifyCommand, ANotificationWithoutUrlDropsTheEarlierTarget)
{
    ASSERT_TRUE(notify("Erste", "Nachricht", "/operator/a").ok);
    ASSERT_TRUE(target().url);
    platform.clock.monotonic += std::chrono::seconds(3);
    // Three seconds later a notification without url clears the stored url.
    ASSERT_TRUE(notify("Zweite", "Nachricht").ok);
    auto stored = target();
    EXPECT_FALSE(stored.url);
    // The stamp still moves to the second notification's time, so the follow-up window restarts
    // even with no target.
    EXPECT_EQ(stored.posted_at, platform.clock.monotonic);
}

using namespace std::chrono_literals;

// Loads in the follow-up tests are compared with this exact address.
constexpr const char* target_url = "https://www.korvane.example/operator/trips/42";

// SetUp below makes the main window hidden and attaches the focus handler, so notifications start
// with the window not active.
class FollowUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = platform.make_app();
        WindowSpec spec;
        spec.label = main_window_label;
        spec.visible = false;
        ASSERT_TRUE(platform.shell.create_window(spec));
        window = platform.shell.fake_window(main_window_label);
        // Attached once the window exists, so FocusGained events sent to main_window_label are
        // handled.
        attach_main_window_handler(*app);
    }

    // The ASSERT at the end only leaves this helper on failure; the test goes on with the failure
    // recorded.
    void notify(std::optional<std::string> url)
    {
        CommandArgs args;
        args.set("title", std::string("Neue Fahrt"));
        args.set("body", std::string("Fahrt 42 wartet"));
        if (url)
            args.set("url", *url);
        bool ok = false;
        handle_desktop_notify(*app, args, Responder([&](bool success, const nlohmann::json&, const std::string&) {
            ok = success;
        }));
        ASSERT_TRUE(ok);
    }

    void focus() { platform.shell.send(main_window_label, WindowEventKind::FocusGained); }

    // A load shows up in the fake window's call log as "load " plus the address; the first five
    // characters are cut off.
    std::vector<std::string> loads() const
    {
        std::vector<std::string> result;
        for (auto const& call : window->calls) {
            if (call.rfind("load ", 0) == 0)
                result.push_back(call.substr(5));
        }
        return result;
    }

    NotificationTarget record()
    {
        // Returns a copy made inside with, so it can be read after the lock is gone.
        return app->state_of<Shell>()->notification_target.with([](NotificationTarget& t) { return t; });
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeWindow* window = nullptr;
};

// Counting in whole seconds, anything under 120 loads: 120 s less 1 ms is 119 whole seconds and
// loads, 120 s does not. A clock going back 5 s still loads.
TEST_F(FollowUp, LoadsOnlyWithinTheWindowOfWholeSeconds)
{
    struct Case {
        const char* name;
        std::chrono::steady_clock::duration elapsed;
        bool loads;
    } const cases[] = {
        { "at once", 0s, true },
        { "30 s later", 30s, true },
        { "119 s later", 119s, true },
        { "just under 120 whole seconds", 120s - 1ms, true },
        { "120 s later", 120s, false },
        { "an hour later", 1h, false },
        { "clock went backwards", -5s, true },
    };
    for (auto const& c : cases) {
        // Clearing the log per row keeps counts apart, while the clock keeps running over rows;
        // each notify's new stamp makes that harmless.
        window->calls.clear();
        notify(target_url);
        platform.clock.monotonic += c.elapsed;
        focus();
        auto loaded = loads();
        if (c.loads) {
            ASSERT_EQ(loaded.size(), 1u) << c.name;
            EXPECT_EQ(loaded[0], target_url) << c.name;
            EXPECT_FALSE(record().url) << c.name << ": the target is taken out";
        } else {
            EXPECT_TRUE(loaded.empty()) << c.name;
        }
        // The time stamp goes whether the target loaded or was too old.
        EXPECT_FALSE(record().posted_at) << c.name << ": the time is cleared either way";
    }
}

// Each row builds its own platform and app and replays its steps; only the total number of loads
// is checked.
TEST_F(FollowUp, AtMostOnceAndOnlyForTheLatestNotification)
{
    struct Step {
        enum Kind { NotifyWithUrl, NotifyWithoutUrl, Wait10s, Focus, FocusWhileActive } kind;
    };
    struct Case {
        const char* name;
        std::vector<Step::Kind> steps;
        size_t loads;
    } const cases[] = {
        { "notification while hidden, focus", { Step::NotifyWithUrl, Step::Wait10s, Step::Focus }, 1 },
        { "second focus loads nothing more", { Step::NotifyWithUrl, Step::Focus, Step::Wait10s, Step::Focus }, 1 },
        { "window was active at notification", { Step::FocusWhileActive, Step::Wait10s, Step::Focus }, 0 },
        { "second notification without url", { Step::NotifyWithUrl, Step::NotifyWithoutUrl, Step::Focus }, 0 },
        { "focus before the notification does not count",
            { Step::Focus, Step::NotifyWithUrl, Step::Wait10s, Step::Focus }, 1 },
        { "a new notification opens its own target again",
            { Step::NotifyWithUrl, Step::Focus, Step::NotifyWithUrl, Step::Focus }, 2 },
    };
    for (auto const& c : cases) {
        // A fresh platform per row keeps stored targets and the clock apart from the other rows.
        fake::FakePlatform local;
        auto local_app = local.make_app();
        WindowSpec spec;
        spec.label = main_window_label;
        spec.visible = false;
        ASSERT_TRUE(local.shell.create_window(spec));
        auto* w = local.shell.fake_window(main_window_label);
        attach_main_window_handler(*local_app);
        auto send_notify = [&](std::optional<std::string> url) {
            CommandArgs args;
            args.set("title", std::string("t"));
            args.set("body", std::string("b"));
            if (url)
                args.set("url", *url);
            handle_desktop_notify(*local_app, args, Responder([](bool, const nlohmann::json&, const std::string&) { }));
        };
        for (auto step : c.steps) {
            switch (step) {
            case Step::NotifyWithUrl:
                send_notify(target_url);
                break;
            case Step::NotifyWithoutUrl:
                send_notify(std::nullopt);
                break;
            case Step::Wait10s:
                local.clock.monotonic += 10s;
                break;
            case Step::Focus:
                local.shell.send(main_window_label, WindowEventKind::FocusGained);
                break;
            case Step::FocusWhileActive:
                // The user looks at the window when the notification arrives, then leaves and returns.
                w->visible = true;
                // Focused and visible at notify time marks the window as active, so no target will
                // open for this notification.
                w->focused = true;
                send_notify(target_url);
                w->focused = false;
                local.shell.send(main_window_label, WindowEventKind::FocusLost);
                break;
            }
        }
        size_t count = 0;
        for (auto const& call : w->calls)
            count += call.rfind("load ", 0) == 0;
        EXPECT_EQ(count, c.loads) << c.name;
    }
}

TEST_F(FollowUp, WithoutTheMainWindowTheTargetIsDropped)
{
    notify(target_url);
    // With no windows left, the follow-up finds no main window and has nowhere to load.
    platform.shell.windows.clear();
    // Invoked directly, since no focus event can be sent without a window.
    follow_up_on_focus(*app);
    auto after = record();
    EXPECT_FALSE(after.url);
    EXPECT_FALSE(after.posted_at);
}

TEST_F(FollowUp, LosingTheFocusChangesNothing)
{
    notify(target_url);
    platform.shell.send(main_window_label, WindowEventKind::FocusLost);
    // The stamp is still there after a focus loss; only a focus gain uses it up.
    EXPECT_TRUE(record().posted_at);
    EXPECT_TRUE(loads().empty());
}

} // namespace
} // namespace kv
