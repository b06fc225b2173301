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

TEST(NavigationHook, FramesOpenOutsideOnlyWhenTheUserClickedInThem)
{
    using enum NavigationDecision;
    using enum NavigationFrame;
    struct Case {
        const char* name;
        const char* url;
        NavigationFrame frame;
        bool user_gesture;
        NavigationDecision decision;
        bool opened;
    };
    static constexpr Case cases[] = {
        { "portal page, main frame", "https://www.korvane.example/operator", Main, false, Proceed, false },
        { "portal page in a frame", "https://www.korvane.example/operator/x", Sub, false, Proceed, false },
        { "portal page, frame not known", "https://www.korvane.example/login", Unknown, false, Proceed, false },
        { "other host, main frame", "https://other.example/x", Main, false, Cancel, true },
        { "other host, main frame, clicked", "https://other.example/x", Main, true, Cancel, true },
        { "other host in a frame", "https://other.example/x", Sub, false, Cancel, false },
        { "link clicked in a frame", "https://other.example/x", Sub, true, Cancel, true },
        { "mail address in a frame", "mailto:ops@korvane.example", Sub, false, Cancel, false },
        { "other host, frame not known", "https://other.example/x", Unknown, false, CancelUntilFrameKnown, false },
        { "other host clicked, frame not known", "https://other.example/x", Unknown, true, Cancel, true },
        { "blocked scheme, main frame", "file:///etc/hostname", Main, true, Cancel, false },
        { "blocked scheme, frame not known", "javascript:alert(1)", Unknown, false, Cancel, false },
        { "no address", "", Unknown, false, Cancel, false },
    };
    for (auto const& c : cases) {
        fake::FakeOpener opener;
        EXPECT_EQ(apply_navigation_policy(opener, "www.korvane.example", { c.url, c.frame, c.user_gesture }), c.decision)
            << c.name;
        EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.name;
    }
}

} // namespace
} // namespace kv
