// The main window's close behaviour and bringing it forward.
#include "window/main_window.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = platform.make_app();
        WindowSpec spec;
        spec.label = main_window_label;
        ASSERT_TRUE(platform.shell.create_window(spec));
        window = platform.shell.fake_window(main_window_label);
        attach_main_window_handler(*app);
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeWindow* window = nullptr;
};

TEST_F(MainWindow, CloseUnderTheDefaultActionHidesInsteadOfClosing)
{
    bool cancelled = platform.shell.send(main_window_label, WindowEventKind::CloseRequested);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->calls, std::vector<std::string> { "hide" });
}

TEST_F(MainWindow, CloseWithoutATrayHostMinimisesSoTheWindowCanComeBack)
{
    platform.tray_host.present = false;
    EXPECT_TRUE(platform.shell.send(main_window_label, WindowEventKind::CloseRequested));
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->calls, std::vector<std::string> { "minimize" });

    // A host registered later brings the hiding back.
    window->calls.clear();
    platform.tray_host.set(true);
    EXPECT_TRUE(platform.shell.send(main_window_label, WindowEventKind::CloseRequested));
    EXPECT_EQ(window->calls, std::vector<std::string> { "hide" });
}

TEST_F(MainWindow, AHostThatGoesAwayBringsAHiddenWindowBackMinimised)
{
    struct Case {
        const char* name;
        bool visible;
        bool present;
        std::vector<std::string> calls;
    } const cases[] = {
        { "hidden, host gone", false, false, { "minimize", "show" } },
        { "shown, host gone", true, false, {} },
        { "hidden, host back", false, true, {} },
    };
    for (auto const& c : cases) {
        window->visible = c.visible;
        window->calls.clear();
        platform.tray_host.set(c.present);
        EXPECT_EQ(window->calls, c.calls) << c.name;
    }
}

TEST(MainWindowStart, AHiddenStartWithoutATrayHostShowsMinimised)
{
    struct Case {
        const char* name;
        bool hidden;
        bool host;
        std::vector<std::string> calls;
        bool visible;
    } const cases[] = {
        { "hidden, no host", true, false, { "minimize", "show" }, true },
        { "hidden, host", true, true, {}, false },
        { "shown, no host", false, false, {}, true },
    };
    for (auto const& c : cases) {
        fake::FakePlatform platform;
        platform.tray_host.present = c.host;
        auto app = platform.make_app();
        auto context = make_start_context("https://www.korvane.example/operator",
            c.hidden ? std::vector<std::string> { "korvane-ops", "--hidden" } : std::vector<std::string> { "korvane-ops" });
        ASSERT_TRUE(context);
        ASSERT_TRUE(create_main_window(*app, *context)) << c.name;
        auto* window = platform.shell.fake_window(main_window_label);
        EXPECT_EQ(window->calls, c.calls) << c.name;
        EXPECT_EQ(window->visible, c.visible) << c.name;
    }
}

TEST_F(MainWindow, AFailedHideStillCancelsTheClose)
{
    window->fail_actions = true;
    EXPECT_TRUE(platform.shell.send(main_window_label, WindowEventKind::CloseRequested));
}

TEST_F(MainWindow, BringForwardUnminimisesShowsAndFocusesInOrder)
{
    window->visible = false;
    window->minimized = true;
    window->fail_actions = true; // each step's result is ignored
    bring_main_window_forward(*app);
    EXPECT_EQ(window->calls, (std::vector<std::string> { "unminimize", "show", "focus" }));

    platform.shell.windows.clear();
    bring_main_window_forward(*app); // no window: nothing to do, nothing breaks
}

} // namespace
} // namespace kv
