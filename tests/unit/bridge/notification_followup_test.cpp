// The follow-up on focus: a notification's target opens on the first focus
// gain of the main window within two minutes, once, and never when the window
// was already in front.
#include "bridge/handlers.hpp"
#include "window/main_window.hpp"
#include "window/notification_followup.hpp"
#include "app/shell_state.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;

// The in-app address used as the notification target; loads are compared with this exact text.
constexpr const char* target_url = "https://www.korvane.example/operator/trips/42";

// Each test starts with a hidden main window and the focus handler attached, so a notification
// here never counts as arriving while the window was active.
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
        // The handler is attached after the window exists, so focus events sent to
        // main_window_label reach the follow-up.
        attach_main_window_handler(*app);
    }

    // Builds the arguments directly, without JSON. The ASSERT inside this void helper only leaves
    // the helper, but the failure is still recorded for the test.
    void notify(std::optional<std::string> url)
    {
        CommandArgs args;
        args.set("title", std::string("Neue Fahrt"));
        args.set("body", std::string("Fahrt 42 wartet"));
        if (url)
            args.set("url", *url);
        bool ok = false;
        // The responder only records success; value and error are not looked at here.
        handle_desktop_notify(*app, args, Responder([&](bool success, const nlohmann::json&, const std::string&) {
            ok = success;
        }));
        ASSERT_TRUE(ok);
    }

    void focus() { platform.shell.send(main_window_label, WindowEventKind::FocusGained); }

    // The fake window logs calls as text; a load is logged as "load " followed by the address, so
    // substr(5) leaves the address alone.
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
        // The lambda returns the target by value, so the caller gets a copy taken inside with and
        // can look at it after the lock is gone.
        return app->state_of<Shell>()->notification_target.with([](NotificationTarget& t) { return t; });
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeWindow* window = nullptr;
};

// Rows measure time in whole seconds under 120: 120 s less 1 ms counts as 119 and loads, while 120
// s does not. A clock reading earlier than the stamp still counts as inside the window.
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
        // The same app serves every row. Clearing the call log keeps each row's load count its
        // own, and each notify stamps a fresh time, so the clock running on across rows does no
        // harm.
        window->calls.clear();
        notify(target_url);
        // The clock moves between notification and focus, so elapsed is exactly the gap the
        // follow-up sees.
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
        // Whether or not the target loaded, the focus uses up the notification's time stamp.
        EXPECT_FALSE(record().posted_at) << c.name << ": the time is cleared either way";
    }
}

// Each row replays a list of steps on a fresh platform; loads counts every load the main window
// saw over the whole row.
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
        // A platform per row keeps targets, clock and the call log from one row out of the next;
        // the fixture's own app is not used here.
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
                w->focused = true;
                send_notify(target_url);
                w->focused = false;
                // The focus loss is sent so the later focus step is a real gain, which must still
                // load nothing for this notification.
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
    // Clearing the shell's windows leaves no main window for the follow-up to load into.
    platform.shell.windows.clear();
    // Called directly instead of through a focus event, since there is no window to send one to.
    follow_up_on_focus(*app);
    auto after = record();
    EXPECT_FALSE(after.url);
    EXPECT_FALSE(after.posted_at);
}

TEST_F(FollowUp, LosingTheFocusChangesNothing)
{
    notify(target_url);
    platform.shell.send(main_window_label, WindowEventKind::FocusLost);
    // The time stamp survives a focus loss, so a later focus gain can still act on the target.
    EXPECT_TRUE(record().posted_at);
    EXPECT_TRUE(loads().empty());
}

} // namespace
} // namespace kv
