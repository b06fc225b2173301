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
