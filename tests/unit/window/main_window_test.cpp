// The main window's close behaviour and bringing it forward.
#include "app/policy.hpp"
#include "fake_platform.hpp"
#include "page/navigation_policy.hpp"
#include "page/offline_page.hpp"
#include "window/main_window.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kv {
namespace {

// SetUp gives each test a fake platform, an app, a main window under main_window_label and the
// close handler. window points at the fake window, so tests can read its visibility and the
// actions called on it, in order.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = platform.make_app();
        WindowSpec spec;
        spec.label = main_window_label;
        ASSERT_TRUE(platform.shell.create_window(spec));
        window = platform.shell.fake_window(main_window_label);
        // The handler is attached after the window exists; the tests then reach it by sending
        // window events through the shell.
        attach_main_window_handler(*app);
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeWindow* window = nullptr;
};

// send returns whether the close was cancelled. With the fixture's tray host present, a close
// hides the window and is cancelled, so the program keeps running.
TEST_F(MainWindow, CloseUnderTheDefaultActionHidesInsteadOfClosing)
{
    bool cancelled = platform.shell.send(main_window_label, WindowEventKind::CloseRequested);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->calls, std::vector<std::string> { "hide" });
}

// The tray host's presence is read at each close. Without a host the window is minimised rather
// than hidden, and once set(true) registers a host, closing hides again.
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

// Changing presence through set() is what the handler reacts to. Only a host going away while the
// window is hidden brings it back, minimised and then shown; every other combination leaves the
// window alone.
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
        // visible is set directly and calls cleared first, so the calls compared afterwards come
        // only from this presence change.
        platform.tray_host.set(c.present);
        EXPECT_EQ(window->calls, c.calls) << c.name;
    }
}

// Each case builds its own platform and app, so the created window's calls start empty. A --hidden
// start is honoured only with a tray host; without one the window is minimised and then shown, so
// it ends visible.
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

// Runs once without and once with a managed Policy. The policy's sign-in host lets a main-frame
// navigation to it proceed rather than be cancelled, and adds one script exclusion for it.
// close_action_quit lets the close go through, so send returns false.
TEST(MainWindowStart, ThePolicysSignInHostsAndCloseActionHold)
{
    for (bool with_policy : { false, true }) {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        if (with_policy) {
            // The Policy is managed before create_main_window and the handler are set up, so both
            // see it.
            ASSERT_TRUE(app->state().manage<Policy>(
                Policy { .close_action_quit = true, .signin_hosts = { "sso.example.org:8443" } }));
        }
        auto context = make_start_context("https://www.korvane.example/operator", { "korvane-ops" });
        ASSERT_TRUE(context);
        ASSERT_TRUE(create_main_window(*app, *context));
        attach_main_window_handler(*app);
        auto* window = platform.shell.fake_window(main_window_label);

        NavigationRequest signin { "https://sso.example.org:8443/login", NavigationFrame::Main, false };
        // The hook on the created window's spec is called directly, giving the verdict the window
        // would act on.
        EXPECT_EQ(window->spec.navigation_hook(signin),
            with_policy ? NavigationDecision::Proceed : NavigationDecision::Cancel);
        const auto& excluded = window->spec.main_frame_scripts_excluded;
        // The exclusion pattern drops the :8443 of the policy's entry, and it is counted so that a
        // missing or repeated entry both fail.
        EXPECT_EQ(std::count(excluded.begin(), excluded.end(), "https://sso.example.org/*"), with_policy ? 1 : 0);
        // Under the policy's "quit" the close goes through, so the program ends.
        EXPECT_EQ(platform.shell.send(main_window_label, WindowEventKind::CloseRequested), !with_policy);
    }
}

// The crashed-page hook takes the address that kept crashing and returns a built-in page address.
// The navigation hook lets that address through even with the frame unknown, and BuiltinPages
// serves the document rendered for the original address.
TEST(MainWindowStart, APageThatKeepsCrashingGivesWayToTheCrashedPageTheProgramOpened)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();
    auto context = make_start_context("https://www.korvane.example/operator", { "korvane-ops" });
    ASSERT_TRUE(context);
    ASSERT_TRUE(create_main_window(*app, *context));
    auto* window = platform.shell.fake_window(main_window_label);
    ASSERT_TRUE(window->spec.crashed_page_hook);

    const std::string address = window->spec.crashed_page_hook("https://www.korvane.example/operator/board");
    EXPECT_EQ(window->spec.navigation_hook({ address, NavigationFrame::Unknown, false }), NavigationDecision::Proceed);
    EXPECT_EQ(app->state_of<BuiltinPages>()->document(address),
        render_crashed_page("https://www.korvane.example/operator/board"));
}

// Cancelling does not depend on the hide succeeding, so a failing hide does not turn a close
// request into the window really closing.
TEST_F(MainWindow, AFailedHideStillCancelsTheClose)
{
    window->fail_actions = true;
    EXPECT_TRUE(platform.shell.send(main_window_label, WindowEventKind::CloseRequested));
}

// bring_main_window_forward calls unminimize, show and focus in that order and carries on after
// each one fails. With no main window in the shell it does nothing.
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

// The hook carries out what the policy decides for a new-window request.
TEST_F(MainWindow, NewWindowRequestsLoadHereGoToTheOpenerOrOpenAPopUp)
{
    // apply_new_window_policy returns Ignore unless it opens a pop-up, and acts on the request
    // itself. A clicked portal link loads in the main window, a clicked link elsewhere goes to the
    // opener, and a request without a gesture or with an address that does not parse does neither.
    // Only the request to the sign-in host with both flags set opens a pop-up.
    const std::vector<std::string> signin_hosts { "login.idp.test" };
    static const struct {
        const char* name;
        NewWindowRequest request;
        NewWindowDecision expected;
        const char* loaded; // in the main window, or ""
        const char* opened; // by the opener, or ""
    } cases[] = {
        {"portal link", {"https://ops.korvane.test/operator/2", false, true}, NewWindowDecision::Ignore,
            "https://ops.korvane.test/operator/2", ""},
        {"other site", {"https://elsewhere.test/a", false, true}, NewWindowDecision::Ignore, "",
            "https://elsewhere.test/a"},
        {"no gesture", {"https://elsewhere.test/a", false, false}, NewWindowDecision::Ignore, "", ""},
        {"address that does not parse", {"https://", false, true}, NewWindowDecision::Ignore, "", ""},
        {"sign-in pop-up", {"https://login.idp.test/authorize", true, true}, NewWindowDecision::OpenPopUp, "", ""},
    };
    for (const auto& c : cases) {
        window->calls.clear();
        platform.opener.opened.clear();
        EXPECT_EQ(apply_new_window_policy(platform.opener, window, "ops.korvane.test", signin_hosts, c.request),
            c.expected)
            << c.name;
        // The fake window records a load as load followed by the address, and the opener records
        // each address handed to it; an empty expectation means neither was touched.
        EXPECT_EQ(window->calls,
            *c.loaded ? std::vector<std::string> { std::string("load ") + c.loaded } : std::vector<std::string> {})
            << c.name;
        EXPECT_EQ(platform.opener.opened,
            *c.opened ? std::vector<std::string> { c.opened } : std::vector<std::string> {})
            << c.name;
    }
}

TEST(MainWindowScripts, TheDescriptionObjectSkipsSignInHostsOnEveryPortButNeverThePortal)
{
    // The web view's patterns cannot name a port: an entry on the portal's
    // host or domain would take the object from every portal page.
    const std::string builtin = builtin_portal_host();
    // portal_domain gives the built-in host's bare domain, used with a port to check that such an
    // entry still yields no pattern.
    const std::string domain(portal_domain(builtin));
    struct Case {
        const char* name;
        std::string portal_host;
        std::vector<std::string> signin_hosts;
        std::vector<std::string> patterns;
    } const cases[] = {
        { "a provider's host", "ops.korvane.test", { "login.idp.test" }, { "https://login.idp.test/*" } },
        { "a port is dropped", "127.0.0.1", { "127.0.0.2:8443" }, { "https://127.0.0.2/*" } },
        { "an IPv6 address with a port", "127.0.0.1", { "[::1]:9000" }, { "https://[::1]/*" } },
        { "an IPv6 address without one", "127.0.0.1", { "[::1]" }, { "https://[::1]/*" } },
        { "the portal's host on another port", "127.0.0.1", { "127.0.0.1:9443", "127.0.0.2:9443" },
            { "https://127.0.0.2/*" } },
        { "the portal's host itself", "ops.korvane.test", { "ops.korvane.test" }, {} },
        { "the built-in portal's bare domain", builtin, { domain + ":8443" }, {} },
        { "the bare domain of another portal is another host", "www.korvane.test", { "korvane.test" },
            { "https://korvane.test/*" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(description_object_exclusions(c.portal_host, c.signin_hosts), c.patterns) << c.name;
}

TEST(NavigationHook, AppliesEachVerdict)
{
    // Blocked cancels and hands nothing on, not even when the handler would take it.
    struct Case {
        const char* name;
        const char* target;
        NavigationDecision decision;
        std::vector<std::string> opened;
    } const cases[] = {
        { "in the app", "https://www.korvane.example/operator/x", NavigationDecision::Proceed, {} },
        { "another host goes outside", "https://elsewhere.example/a", NavigationDecision::Cancel,
            { "https://elsewhere.example/a" } },
        { "mail goes outside", "mailto:ops@korvane.example", NavigationDecision::Cancel, { "mailto:ops@korvane.example" } },
        { "file is blocked", "file:///etc/hostname", NavigationDecision::Cancel, {} },
        { "ftp is blocked", "ftp://www.korvane.example/x", NavigationDecision::Cancel, {} },
        { "javascript is blocked", "javascript:alert(1)", NavigationDecision::Cancel, {} },
        { "an unknown scheme is blocked", "kvops-unknown:x", NavigationDecision::Cancel, {} },
        { "not a URL", "::", NavigationDecision::Cancel, {} },
    };
    for (auto const& c : cases) {
        fake::FakeOpener opener;
        EXPECT_EQ(apply_navigation_policy(
                      opener, { "www.korvane.example", {}, nullptr }, { c.target, NavigationFrame::Main, false }),
            c.decision)
            << c.name;
        EXPECT_EQ(opener.opened, c.opened) << c.name;
    }
}

// Portal pages proceed in any frame. Elsewhere, a main-frame load is cancelled and opened outside
// even without a click, but a sub-frame load is opened outside only after a click. With the frame
// unknown and no click, an http or https target elsewhere, and even the portal's /auth/desktop
// path, gets ProceedUntilFrameKnown with nothing opened yet, while a clicked one is cancelled and
// opened at once.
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
        // The engine does not say which frame a script or a server redirect
        // navigates: the load starts unseen until the main frame takes it.
        { "other host, frame not known", "https://other.example/x", Unknown, false, ProceedUntilFrameKnown, false },
        { "plain http elsewhere, frame not known", "http://other.example/x", Unknown, false, ProceedUntilFrameKnown,
            false },
        { "desktop sign-in path, frame not known", "https://www.korvane.example/auth/desktop", Unknown, false,
            ProceedUntilFrameKnown, false },
        // A program opened for a mail address cannot be taken back.
        { "mail address, frame not known", "mailto:ops@korvane.example", Unknown, false, Cancel, false },
        { "other host clicked, frame not known", "https://other.example/x", Unknown, true, Cancel, true },
        { "blocked scheme, main frame", "file:///etc/hostname", Main, true, Cancel, false },
        { "blocked scheme, frame not known", "javascript:alert(1)", Unknown, false, Cancel, false },
        { "no address", "", Unknown, false, Cancel, false },
    };
    for (auto const& c : cases) {
        fake::FakeOpener opener;
        EXPECT_EQ(
            apply_navigation_policy(opener, { "www.korvane.example", {}, nullptr }, { c.url, c.frame, c.user_gesture }),
            c.decision)
            << c.name;
        // Only whether one address was handed out is compared, not which one.
        EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.name;
    }
}

// Built-in pages open only where the program sent the window: an address
// with a token it gave out. A page cannot make one up, nor reach one through
// the history.
TEST(NavigationHook, BuiltInPagesOnlyWhereTheProgramSentTheWindow)
{
    // open returns a kvops-app address for the page kind, carrying a fresh token in its id
    // parameter.
    BuiltinPages pages("www.korvane.example", "https://www.korvane.example/operator");
    const std::string offline = pages.open({ BuiltinPageKind::Offline, "https://www.korvane.example/operator/x" });
    const std::string untrusted = pages.open({ BuiltinPageKind::Untrusted, "www.korvane.example" });
    // The token is taken as the text after ?id= in the offline page's address, so the cases below
    // can try it under another path, with extra parameters or on another host.
    const std::string token = offline.substr(offline.find("?id=") + 4);
    using enum NavigationDecision;
    using enum NavigationFrame;
    struct Case {
        const char* name;
        std::string url;
        NavigationFrame frame;
        bool history_step;
        const BuiltinPages* pages;
        NavigationDecision decision;
    } const cases[] = {
        { "offline page the program opened", offline, Unknown, false, &pages, Proceed },
        { "trust page the program opened", untrusted, Unknown, false, &pages, Proceed },
        { "the same page again (a reload)", offline, Main, false, &pages, Proceed },
        { "a step back into it", offline, Unknown, true, &pages, Cancel },
        { "a target of the page's own", "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Fevil.example%2F",
            Unknown, false, &pages, Cancel },
        { "a host of the page's own", "kvops-app://app.kvops.invalid/untrusted.html?host=bank.example", Unknown, false,
            &pages, Cancel },
        { "the page alone", "kvops-app://app.kvops.invalid/index.html", Unknown, false, &pages, Cancel },
        { "a token made up", "kvops-app://app.kvops.invalid/index.html?id=00112233445566778899aabbccddeeff", Unknown,
            false, &pages, Cancel },
        { "a token under the other page's path", "kvops-app://app.kvops.invalid/untrusted.html?id=" + token, Unknown,
            false, &pages, Cancel },
        { "a token with a target beside it", offline + "&to=https%3A%2F%2Fevil.example%2F", Unknown, false, &pages,
            Cancel },
        { "the scheme's other hosts", "kvops-app://other.invalid/index.html?id=" + token, Unknown, false, &pages,
            Cancel },
        { "without built-in pages", offline, Unknown, false, nullptr, Cancel },
    };
    // A built-in page address proceeds only when path, host and token match a page the program
    // opened, with nothing added, the request is not a history step, and BuiltinPages is supplied.
    // A reload in the main frame is allowed, and no case hands anything to the opener.
    for (auto const& c : cases) {
        fake::FakeOpener opener;
        // The fourth field marks the request as a step through the history, which refuses even a
        // token the program gave out.
        NavigationRequest request { c.url, c.frame, false, c.history_step };
        EXPECT_EQ(apply_navigation_policy(opener, { "www.korvane.example", {}, c.pages }, request), c.decision)
            << c.name;
        EXPECT_TRUE(opener.opened.empty()) << c.name;
    }
}

} // namespace
} // namespace kv
