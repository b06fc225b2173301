// desktop_notify: the texts handed to the notifier, the remembered target and
// what a notifier failure leaves behind.
#include "bridge/handlers.hpp"
#include "window/main_window.hpp"
#include "app/shell_state.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct Outcome {
    bool settled = false;
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

std::string repeat(std::string_view piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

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
        platform.notifier.sent.clear();
        Outcome outcome = notify(c.title, c.body);
        EXPECT_TRUE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.value, nullptr) << c.name;
        ASSERT_EQ(platform.notifier.sent.size(), 1u) << c.name;
        EXPECT_EQ(platform.notifier.sent[0].first, c.summary_shown) << c.name;
        EXPECT_EQ(platform.notifier.sent[0].second, c.body_shown) << c.name;
    }
}

TEST_F(NotifyCommand, TargetIsKeptOnlyForInAppAddresses)
{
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
        EXPECT_EQ(platform.notifier.sent.size(), 1u) << c.name << ": the notification is shown either way";
        platform.notifier.sent.clear();
        auto stored = target();
        ASSERT_EQ(stored.url.has_value(), c.target.has_value()) << c.name;
        if (c.target) {
            EXPECT_EQ(stored.url->href(), *c.target) << c.name;
        }
        EXPECT_EQ(stored.posted_at, platform.clock.monotonic) << c.name;
    }
}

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
        fake::FakePlatform local;
        auto local_app = local.make_app();
        if (c.window_exists) {
            WindowSpec spec;
            spec.label = main_window_label;
            ASSERT_TRUE(local.shell.create_window(spec));
            auto* w = local.shell.fake_window(main_window_label);
            w->focused = c.focused;
            w->visible = c.visible;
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
    platform.clock.monotonic += std::chrono::seconds(5);
    window->focused = true;
    platform.notifier.bus_unreachable = "Could not connect: No such file or directory";

    Outcome outcome = notify("Zweite", "Nachricht", "/operator/b");
    EXPECT_TRUE(outcome.settled);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Could not connect: No such file or directory");
    auto after = target();
    ASSERT_TRUE(after.url);
    EXPECT_EQ(after.url->href(), before.url->href());
    EXPECT_EQ(after.posted_at, before.posted_at);
    EXPECT_EQ(after.window_was_active, before.window_was_active);
}

TEST_F(NotifyCommand, ANotificationWithoutUrlDropsTheEarlierTarget)
{
    ASSERT_TRUE(notify("Erste", "Nachricht", "/operator/a").ok);
    ASSERT_TRUE(target().url);
    platform.clock.monotonic += std::chrono::seconds(3);
    ASSERT_TRUE(notify("Zweite", "Nachricht").ok);
    auto stored = target();
    EXPECT_FALSE(stored.url);
    EXPECT_EQ(stored.posted_at, platform.clock.monotonic);
}

} // namespace
} // namespace kv
