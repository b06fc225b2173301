// The deep-link handler: which links are followed, the address each loads,
// and that a rejected link leaves the window alone.
#include "links/deep_link_handler.hpp"
#include "window/main_window.hpp"
#include "app/shell_state.hpp"

#include "fake_platform.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace kv {
namespace {

// Every expected target is this text plus a path with its leading slash dropped, so the trailing
// slash matters: "operator" appended gives ".../operator".
const std::string origin_text = "https://www.korvane.example/";
// Sixteen letters is the shortest token the auth action accepts; the auth test shows fifteen is
// rejected.
const std::string token16(16, 'a');
// 198 letters plus "-_" makes 200 characters, the longest accepted token, and shows that hyphen
// and underscore are allowed characters.
const std::string token200 = std::string(198, 'Z') + "-_";

// Parses origin_text anew on each call and dereferences the result unchecked, so the tests rely on
// that text parsing.
url::Url origin() { return *url::Url::parse(origin_text); }

// One table row: a label for the failure message, the link text, and the expected address or
// nullopt when the link must be ignored.
struct TargetCase {
    std::string name;
    std::string link;
    std::optional<std::string> target; // nullopt: ignored
};

// EXPECT rather than ASSERT, so every row runs and each failure names its row and link.
void check_targets(const std::vector<TargetCase>& cases)
{
    for (auto const& c : cases)
        EXPECT_EQ(deep_link_target(origin(), c.link), c.target) << c.name << ": " << c.link;
}

// The path parameter is percent-decoded before it is checked and joined to the origin. For example
// "%2Fen%2Foperator%2Fflights%3Fid%3D7" becomes "/en/operator/flights?id=7" and loads origin +
// "en/operator/flights?id=7". Only the first path parameter is read, even when it fails. A plus
// sign decodes to a blank, which the loaded path carries as %20. Dot segments are resolved before
// loading.
TEST(DeepLinkHandler, OpenLoadsAPathOfTheOperatorArea)
{
    check_targets({
        { "no query", "korvane-ops://open", origin_text + "operator" },
        { "plain path", "korvane-ops://open?path=/operator/flights", origin_text + "operator/flights" },
        { "language prefix and query", "korvane-ops://open?path=%2Fen%2Foperator%2Fflights%3Fid%3D7",
            origin_text + "en/operator/flights?id=7" },
        { "path after the action is ignored", "korvane-ops://open/elsewhere?path=/operator/a", origin_text + "operator/a" },
        { "first occurrence counts", "korvane-ops://open?path=/operator/a&path=/admin", origin_text + "operator/a" },
        { "first occurrence counts when it fails", "korvane-ops://open?path=/admin&path=/operator/a", std::nullopt },
        { "plus reads as a blank", "korvane-ops://open?path=/operator/a+b", origin_text + "operator/a%20b" },
        { "query right after operator", "korvane-ops://open?path=/operator?tab=2", origin_text + "operator?tab=2" },
        { "harmless dot segment", "korvane-ops://open?path=/operator/x/../y", origin_text + "operator/y" },
        { "other parameters do not matter", "korvane-ops://open?x=1&path=/operator/a", origin_text + "operator/a" },
    });
}

// A path is rejected unless it still lies in the operator area after decoding and after resolving.
// "%252e%252e" decodes once to "%2e%2e", which resolving treats as "..", so
// "/operator/%252e%252e/admin" ends at "/admin". A decoded "#" or a backslash right after
// "operator" also fails.
TEST(DeepLinkHandler, OpenIgnoresPathsOutsideTheOperatorArea)
{
    check_targets({
        { "admin", "korvane-ops://open?path=/admin", std::nullopt },
        { "two slashes", "korvane-ops://open?path=//evil.example/operator", std::nullopt },
        { "exactly /en", "korvane-ops://open?path=/en", std::nullopt },
        { "/en without a slash after it", "korvane-ops://open?path=/enoperator", std::nullopt },
        { "backslash", "korvane-ops://open?path=/operator%5Cx", std::nullopt },
        { "empty", "korvane-ops://open?path=", std::nullopt },
        { "relative", "korvane-ops://open?path=operator", std::nullopt },
        { "longer first segment", "korvane-ops://open?path=/operators", std::nullopt },
        { "fragment right after operator", "korvane-ops://open?path=/operator%23x", std::nullopt },
        { "tab then slash", "korvane-ops://open?path=/%09/evil.example/operator", std::nullopt },
        // Resolving removes dot segments; the resolved path must still pass.
        { "dot segments", "korvane-ops://open?path=/operator/../admin", std::nullopt },
        { "escaped dot segments", "korvane-ops://open?path=/operator/%252e%252e/admin", std::nullopt },
        { "mixed escaped dot segment", "korvane-ops://open?path=/operator/.%252E/admin", std::nullopt },
        { "dot segments behind /en", "korvane-ops://open?path=/en/operator/../../admin", std::nullopt },
        { "dot segments to two slashes", "korvane-ops://open?path=/operator/..//evil.example", std::nullopt },
    });
}

// The scheme must match exactly. The action is the host part after "//" and is compared
// case-sensitively, so "OPEN", "AUTH" and the form "korvane-ops:open" with no "//" all count as no
// action.
TEST(DeepLinkHandler, OnlyOurSchemeAndTheTwoActionsCount)
{
    check_targets({
        { "action in capitals", "korvane-ops://OPEN", std::nullopt },
        { "auth in capitals", "korvane-ops://AUTH?link=" + token16, std::nullopt },
        { "unknown action", "korvane-ops://close", std::nullopt },
        { "no action", "korvane-ops:open", std::nullopt },
        { "scheme word alone", "korvane-ops", std::nullopt },
        { "other scheme", "https://open?path=/operator", std::nullopt },
        { "similar scheme", "korvane-ops-x://open", std::nullopt },
        { "not a url", "open the operator page", std::nullopt },
    });
}

// The token must be 16 to 200 characters, and a full stop, an escaped slash or a non-ASCII letter
// rejects it. An accepted token loads origin + "auth/link/" + token + "?next=" followed by the
// encoded next path. A missing next, or one failing the operator-area rule, becomes "/operator"
// ("%2Foperator"). In the query, a blank from "+" is written back as "+", not %20 as in the open
// action.
TEST(DeepLinkHandler, AuthHandsAValidTokenToTheSignInAddress)
{
    // Every accepted auth target begins with this sign-in address; only the token and the next
    // value vary.
    const std::string base = origin_text + "auth/link/";
    check_targets({
        { "15 letters", "korvane-ops://auth?link=" + std::string(15, 'a'), std::nullopt },
        { "16 letters", "korvane-ops://auth?link=" + token16, base + token16 + "?next=%2Foperator" },
        { "200 characters", "korvane-ops://auth?link=" + token200, base + token200 + "?next=%2Foperator" },
        { "201 characters", "korvane-ops://auth?link=" + token200 + "a", std::nullopt },
        { "full stop", "korvane-ops://auth?link=" + std::string(15, 'a') + ".", std::nullopt },
        { "escaped slash", "korvane-ops://auth?link=" + token16 + "%2F..", std::nullopt },
        { "non-ASCII letter", "korvane-ops://auth?link=" + token16 + "%C3%A4", std::nullopt },
        { "no link", "korvane-ops://auth?next=/operator/x", std::nullopt },
        { "first link counts", "korvane-ops://auth?link=" + token16 + "&link=bad", base + token16 + "?next=%2Foperator" },
        { "next in the operator area", "korvane-ops://auth?link=" + token16 + "&next=/operator/x",
            base + token16 + "?next=%2Foperator%2Fx" },
        { "next with query and blank", "korvane-ops://auth?link=" + token16 + "&next=%2Fen%2Foperator%2Fa%3Fb%3Dc+d",
            base + token16 + "?next=%2Fen%2Foperator%2Fa%3Fb%3Dc+d" },
        { "next outside becomes /operator", "korvane-ops://auth?link=" + token16 + "&next=/admin",
            base + token16 + "?next=%2Foperator" },
        { "next to another host", "korvane-ops://auth?link=" + token16 + "&next=//evil.example/operator",
            base + token16 + "?next=%2Foperator" },
        { "next leaving by dot segments", "korvane-ops://auth?link=" + token16 + "&next=/operator/%252e%252e/admin",
            base + token16 + "?next=%2Foperator" },
    });
}

// Calls the path rule directly on decoded text. Only "/operator" or "/en/operator" may start the
// path, and each must be followed by the end, "/" or "?". The rule is case-sensitive, takes no
// other language and no doubled prefix, and a backslash anywhere fails.
TEST(DeepLinkPathRule, LanguagePrefixOnlyBeforeASlash)
{
    struct Case {
        const char* text;
        bool passes;
    } const cases[] = {
        { "/operator", true },
        { "/operator/", true },
        { "/operator?x", true },
        { "/en/operator", true },
        { "/en/operator?x", true },
        { "/en", false },
        { "/en/", false },
        { "/en/en/operator", false },
        { "/de/operator", false },
        { "/Operator", false },
        { "//operator", false },
        { "/operator/a\\b", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(passes_deep_link_path_rule(c.text), c.passes) << c.text;
}

// Gives each test an app with a hidden main window already at origin + "operator", so any load or
// show the handler makes shows up in the fake's call list.
class DeepLinkFollowing : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = platform.make_app(origin_text);
        WindowSpec spec;
        spec.label = "main";
        spec.url = origin_text + "operator";
        spec.visible = false;
        // ASSERT here ends the test before the window lookup, which would otherwise see no window.
        ASSERT_TRUE(app->shell().create_window(spec));
        // Looked up by the label "main"; the handler under test targets that same label.
        window = platform.shell.fake_window("main");
    }

    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fake::FakeWindow* window = nullptr;
};

// Parses each text and dereferences unchecked, so callers pass only texts that parse.
std::vector<url::Url> links(std::initializer_list<const char*> texts)
{
    std::vector<url::Url> parsed;
    for (const char* text : texts)
        parsed.push_back(*url::Url::parse(text));
    return parsed;
}

// Loading comes first, then bringing the window forward, which is always the three calls
// unminimize, show, focus.
TEST_F(DeepLinkFollowing, AcceptedLinkLoadsThenBringsTheWindowForward)
{
    handle_deep_links(*app, links({ "korvane-ops://open?path=/operator/flights" }), BringForward::WhenFollowed);
    EXPECT_EQ(window->calls,
        (std::vector<std::string> { "load " + origin_text + "operator/flights", "unminimize", "show", "focus" }));
    EXPECT_TRUE(window->visible);
}

// Both links fail, one by its path and one by its short token. Under WhenFollowed that means no
// call reaches the window and it stays hidden.
TEST_F(DeepLinkFollowing, RejectedLinkDoesNothingAtAll)
{
    handle_deep_links(*app, links({ "korvane-ops://open?path=/admin", "korvane-ops://auth?link=short" }),
        BringForward::WhenFollowed);
    EXPECT_TRUE(window->calls.empty());
    EXPECT_FALSE(window->visible);
}

// Under Always the window is brought forward once per call even when every link fails. With two
// accepted links, both load in order before the single forward sequence.
TEST_F(DeepLinkFollowing, ALaterStartBringsTheWindowForwardOnceWhateverItsLinks)
{
    handle_deep_links(*app, links({ "korvane-ops://open?path=/admin" }), BringForward::Always);
    EXPECT_EQ(window->calls, (std::vector<std::string> { "unminimize", "show", "focus" }));
    // Cleared so the second call's expectations hold on their own.
    window->calls.clear();
    handle_deep_links(*app, links({ "korvane-ops://open", "korvane-ops://open?path=/operator/b" }), BringForward::Always);
    EXPECT_EQ(window->calls,
        (std::vector<std::string> { "load " + origin_text + "operator", "load " + origin_text + "operator/b", "unminimize",
            "show", "focus" }));
}

TEST_F(DeepLinkFollowing, AnExplicitLinkWinsOverAnEarlierNotification)
{
    // A notification with a target arrived while the window was in the tray.
    attach_main_window_handler(*app);
    // Stores a pending target in the shell state through its with() accessor, stamped with the
    // fake clock's current time.
    app->state_of<Shell>()->notification_target.with([&](NotificationTarget& target) {
        target = { *url::Url::parse(origin_text + "operator/trips/42"), platform.clock.monotonic_now(), false };
    });
    // The explicit link loads at once, before the queued work that focusing triggers has run.
    handle_deep_links(*app, links({ "korvane-ops://open?path=/operator/flights" }), BringForward::WhenFollowed);
    // The focus that bringing the window forward causes comes through the loop.
    EXPECT_GT(platform.shell.main_loop.run_pending(), 0u);
    // The link's address is still the final one, so the earlier notification target was not
    // applied over it.
    EXPECT_EQ(window->url, origin_text + "operator/flights");
    EXPECT_EQ(window->calls, (std::vector<std::string> { "load " + origin_text + "operator/flights", "unminimize", "show", "focus" }));
}

// With no window labelled "main", the handler does nothing at all, even under Always.
TEST(DeepLinkFollowingWithoutWindow, NothingHappens)
{
    fake::FakePlatform platform;
    auto app = platform.make_app(origin_text);
    WindowSpec other;
    other.label = "other";
    // Created on the fake shell directly, as a window whose label the handler does not look for.
    ASSERT_TRUE(platform.shell.create_window(other));
    handle_deep_links(*app, links({ "korvane-ops://open" }), BringForward::Always);
    // Nothing goes to a window of another label.
    EXPECT_TRUE(platform.shell.fake_window("other")->calls.empty());
}

} // namespace
} // namespace kv
