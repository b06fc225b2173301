// desktop_status and desktop_badge: the texts where the tray shows them, the
// badge on the main window, and what happens when tray or window is missing.
#include "bridge/dispatcher.hpp"
#include "app/shell_state.hpp"
#include "bridge/status_commands.hpp"
#include "command_call.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// An App whose tray "main" has a status item and whose handles are in Shell.
class StatusFixture : public ::testing::Test {
protected:
    // Builds the app, then a tray "main" whose only entry is the plain item "status" with its
    // starting text, and keeps a pointer to that fake item so the tests can read what the command
    // wrote. It then stores TrayHandles in the Shell state with only the status item filled in;
    // the other three slots stay null. The command reaches the item only through these stored
    // handles.
    void SetUp() override
    {
        app = platform.make_app();
        TraySpec spec;
        spec.id = "main";
        spec.tooltip = "Korvane Ops";
        spec.entries = { { TrayEntryKind::Plain, "status", "Verbinde \u2026", false, false } };
        auto tray = platform.shell.create_tray(spec);
        // A fatal failure here makes gtest skip the test body, so `*tray` below is never read from
        // an empty result.
        ASSERT_TRUE(tray);
        // The pointer refers to an item owned by `platform`, so it stays valid for the whole test.
        status_item = &platform.shell.fake_tray("main")->fake_item("status");
        // `with` hands out the Shell's optional TrayHandles for writing; assigning it is what
        // makes the status item reachable for the command.
        app->state_of<Shell>()->tray.with([&](std::optional<TrayHandles>& handles) {
            handles = TrayHandles { (*tray)->item("status"), nullptr, nullptr, nullptr };
        });
    }
    // Read fresh on each call, because every desktop_status call replaces the tray's tooltip.
    std::string tooltip() { return platform.shell.fake_tray("main")->tooltip; }

    // Declared before `app`, so the app is destroyed first while the fake platform it uses still
    // exists.
    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeTrayItem* status_item = nullptr;
};

// All cases run one after another on the same fixture, so each check sees only what the latest
// call wrote. The tooltip is the SetUp tooltip, then a "neu" part only when unread is above zero,
// then the same status line. For example, offline with pending 12 and unread 3 gives the tooltip
// base, "3 neu", and the offline line with 12.
TEST_F(StatusFixture, StatusLineAndTooltipTexts)
{
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* line;
        const char* tooltip;
    };
    // The cases cover online and offline, pending zero and nonzero, and unread absent, 0, null and
    // positive. The largest uint32 pending is printed without digit grouping.
    const Case cases[] = {
        { "online, nothing pending", { { "online", true }, { "pending", 0 } }, "Online \u00b7 alles abgeglichen",
            "Korvane Ops \u00b7 Online \u00b7 alles abgeglichen" },
        { "online, one pending keeps the plural", { { "online", true }, { "pending", 1 } },
            "Online \u00b7 gleicht 1 \u00c4nderungen ab", "Korvane Ops \u00b7 Online \u00b7 gleicht 1 \u00c4nderungen ab" },
        { "offline, nothing pending", { { "online", false }, { "pending", 0 } }, "Offline", "Korvane Ops \u00b7 Offline" },
        { "offline with unread", { { "online", false }, { "pending", 12 }, { "unread", 3 } },
            "Offline \u00b7 12 \u00c4nderungen warten",
            "Korvane Ops \u00b7 3 neu \u00b7 Offline \u00b7 12 \u00c4nderungen warten" },
        { "unread 0 is like absent", { { "online", true }, { "pending", 0 }, { "unread", 0 } },
            "Online \u00b7 alles abgeglichen", "Korvane Ops \u00b7 Online \u00b7 alles abgeglichen" },
        { "unread null is like absent", { { "online", true }, { "pending", 0 }, { "unread", nullptr } },
            "Online \u00b7 alles abgeglichen", "Korvane Ops \u00b7 Online \u00b7 alles abgeglichen" },
        { "largest pending, no grouping", { { "online", false }, { "pending", 4294967295u } },
            "Offline \u00b7 4294967295 \u00c4nderungen warten", "Korvane Ops \u00b7 Offline \u00b7 4294967295 \u00c4nderungen warten" },
        { "online with unread and pending", { { "online", true }, { "pending", 1000 }, { "unread", 7 } },
            "Online \u00b7 gleicht 1000 \u00c4nderungen ab",
            "Korvane Ops \u00b7 7 neu \u00b7 Online \u00b7 gleicht 1000 \u00c4nderungen ab" },
    };
    for (auto const& c : cases) {
        auto outcome = test::call_command(*app, "desktop_status", c.args);
        // Fatal, because ok and value mean nothing for a call that never settled.
        ASSERT_TRUE(outcome.settled) << c.name;
        EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
        // A successful desktop_status resolves with JSON null, not with a value.
        EXPECT_TRUE(outcome.value.is_null()) << c.name;
        EXPECT_EQ(status_item->text, c.line) << c.name;
        EXPECT_EQ(tooltip(), c.tooltip) << c.name;
    }
}

// With the handles cleared, the tooltip is still rewritten through the tray itself. The status
// item keeps its SetUp text because it can only be reached through the stored handle.
TEST_F(StatusFixture, BeforeTheHandlesAreStoredOnlyTheTooltipChanges)
{
    app->state_of<Shell>()->tray.with([](std::optional<TrayHandles>& handles) { handles.reset(); });
    auto outcome = test::call_command(*app, "desktop_status", { { "online", false }, { "pending", 2 } });
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(status_item->text, "Verbinde \u2026");
    EXPECT_EQ(tooltip(), "Korvane Ops \u00b7 Offline \u00b7 2 \u00c4nderungen warten");
}

// Without any tray the command still resolves ok with null instead of reporting an error.
TEST(StatusCommand, WithoutTrayStillSettlesWithNull)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();
    auto outcome = test::call_command(*app, "desktop_status", { { "online", true }, { "pending", 0 } });
    EXPECT_TRUE(outcome.settled);
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.value.is_null());
}

// The fake window logs each badge call in order. Count 0 is logged as "badge none", which removes
// the badge, and any other count appears as its number, up to the uint32 maximum.
TEST(BadgeCommand, CountShowsAndZeroRemoves)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();
    WindowSpec spec;
    spec.label = "main";
    ASSERT_TRUE(platform.shell.create_window(spec));
    auto* window = platform.shell.fake_window("main");
    // Zero comes both before any badge and after one, so removal is checked in both states.
    for (uint32_t count : { 0u, 5u, 0u, 4294967295u }) {
        auto outcome = test::call_command(*app, "desktop_badge", { { "count", count } });
        EXPECT_TRUE(outcome.ok) << count;
        EXPECT_TRUE(outcome.value.is_null()) << count;
    }
    EXPECT_EQ(window->calls, (std::vector<std::string> { "badge none", "badge 5", "badge none", "badge 4294967295" }));
}

// Badge problems are not passed back to the caller: first there is no window at all, then the
// window exists but every action fails, and both calls still succeed with null.
TEST(BadgeCommand, MissingWindowOrFailingBadgeStillSettlesWithNull)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();
    auto outcome = test::call_command(*app, "desktop_badge", { { "count", 3 } });
    EXPECT_TRUE(outcome.ok);

    WindowSpec spec;
    spec.label = "main";
    ASSERT_TRUE(platform.shell.create_window(spec));
    // Makes the fake window's actions fail, so the badge call itself errors.
    platform.shell.fake_window("main")->fail_actions = true;
    outcome = test::call_command(*app, "desktop_badge", { { "count", 3 } });
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.value.is_null());
}

// A window with any label other than "main" gets no badge call at all; its call log stays empty.
TEST(BadgeCommand, OnlyTheMainWindowGetsTheBadge)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();
    WindowSpec spec;
    spec.label = "other";
    ASSERT_TRUE(platform.shell.create_window(spec));
    EXPECT_TRUE(test::call_command(*app, "desktop_badge", { { "count", 2 } }).ok);
    EXPECT_TRUE(platform.shell.fake_window("other")->calls.empty());
}

} // namespace
} // namespace kv
