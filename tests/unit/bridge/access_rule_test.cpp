// The access rule: which window, document and command may use the bridge.
#include "bridge/access_rule.hpp"
#include "webext/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Short names keep every table row on one line.
constexpr AccessVerdict allowed = AccessVerdict::Allowed;
constexpr AccessVerdict refused = AccessVerdict::Refused;

// One table row: the window label, a single address used as both the view's and the document's
// committed address, the command and the expected verdict.
struct Case {
    const char* name;
    const char* window;
    const char* document;
    const char* command;
    AccessVerdict verdict;
};

// Parses the portal origin once and judges every row against it; a failed ASSERT here returns only
// from this helper, and the failure is still recorded for the test.
template<size_t N>
void run_cases(const Case (&cases)[N], const char* origin_text)
{
    auto origin = url::Url::parse(origin_text);
    ASSERT_TRUE(origin);
    for (auto const& c : cases)
        EXPECT_EQ(check_page_call({ c.window, c.document, c.document }, c.command, *origin), c.verdict) << c.name;
}

TEST(AccessRule, OperatorPagesOfThePortalOriginInTheMainWindow)
{
    // Allowed needs all of these: the window labelled exactly main, https on the origin's host and
    // port (scheme and host in any case), a path of /operator or /en/operator, alone or followed
    // by a slash and more, and one of desktop_info, desktop_status or desktop_badge. Paths are
    // case sensitive, so /Operator, /operators, /de/operator and an encoded slash are refused.
    static constexpr Case cases[] = {
        { "operator", "main", "https://www.korvane.example/operator", "desktop_info", allowed },
        { "query and fragment", "main", "https://www.korvane.example/operator?tab=2#x", "desktop_info", allowed },
        { "empty query", "main", "https://www.korvane.example/operator?", "desktop_info", allowed },
        { "below operator", "main", "https://www.korvane.example/operator/flights/17", "desktop_status", allowed },
        { "operator slash", "main", "https://www.korvane.example/operator/", "desktop_info", allowed },
        { "english", "main", "https://www.korvane.example/en/operator", "desktop_badge", allowed },
        { "english slash", "main", "https://www.korvane.example/en/operator/", "desktop_info", allowed },
        { "english below with query", "main", "https://www.korvane.example/en/operator/x?y#z", "desktop_info", allowed },
        { "explicit default port", "main", "https://www.korvane.example:443/operator", "desktop_info", allowed },
        { "upper-case scheme and host", "main", "HTTPS://WWW.Korvane.Example/operator", "desktop_info", allowed },
        { "root", "main", "https://www.korvane.example/", "desktop_info", refused },
        { "operatorx", "main", "https://www.korvane.example/operatorx", "desktop_info", refused },
        { "operators", "main", "https://www.korvane.example/operators", "desktop_info", refused },
        { "other language", "main", "https://www.korvane.example/de/operator", "desktop_info", refused },
        { "upper-case path", "main", "https://www.korvane.example/Operator", "desktop_info", refused },
        { "operator in the query only", "main", "https://www.korvane.example/?/operator", "desktop_info", refused },
        { "english alone", "main", "https://www.korvane.example/en", "desktop_info", refused },
        { "encoded slash", "main", "https://www.korvane.example/operator%2Fx", "desktop_info", refused },
        { "plain http", "main", "http://www.korvane.example/operator", "desktop_info", refused },
        { "bare domain", "main", "https://korvane.example/operator", "desktop_info", refused },
        { "another host", "main", "https://evil.example/operator", "desktop_info", refused },
        { "subdomain", "main", "https://x.www.korvane.example/operator", "desktop_info", refused },
        { "other port", "main", "https://www.korvane.example:8443/operator", "desktop_info", refused },
        { "websocket scheme", "main", "wss://www.korvane.example/operator", "desktop_info", refused },
        { "blob of the portal", "main", "blob:https://www.korvane.example/0b6f", "desktop_info", refused },
        { "about blank", "main", "about:blank", "desktop_info", refused },
        { "data", "main", "data:text/html,<p>x</p>", "desktop_info", refused },
        { "unparsable", "main", "not a url", "desktop_info", refused },
        { "empty address", "main", "", "desktop_info", refused },
        { "other window", "settings", "https://www.korvane.example/operator", "desktop_info", refused },
        { "upper-case label", "Main", "https://www.korvane.example/operator", "desktop_info", refused },
        { "unknown command", "main", "https://www.korvane.example/operator", "desktop_reboot", refused },
        { "a platform service command", "main", "https://www.korvane.example/operator",
            "notification_request_permission", refused },
        { "empty command", "main", "https://www.korvane.example/operator", "", refused },
    };
    run_cases(cases, "https://www.korvane.example/");
}

// The built-in pages use no command; a page that reached one could
// otherwise call the bridge with the program's own rights.
TEST(AccessRule, BuiltInContentIsNoBridgeDocument)
{
    // The kvops-app pages differ from the https origin in scheme and host and are refused for
    // every command, including desktop_offline_key and window_close.
    static constexpr Case cases[] = {
        { "offline page", "main", "kvops-app://app.kvops.invalid/index.html?id=0123", "desktop_info", refused },
        { "offline page, the offline key", "main", "kvops-app://app.kvops.invalid/index.html", "desktop_offline_key",
            refused },
        { "trust page", "main", "kvops-app://app.kvops.invalid/untrusted.html", "desktop_status", refused },
        { "shell command", "main", "kvops-app://app.kvops.invalid/index.html", "window_close", refused },
    };
    run_cases(cases, "https://www.korvane.example/");
}

TEST(AccessRule, PortalOnALoopbackPortComparesThePort)
{
    static constexpr Case cases[] = {
        { "same port", "main", "https://127.0.0.1:8443/operator", "desktop_info", allowed },
        { "default port", "main", "https://127.0.0.1/operator", "desktop_info", refused },
        { "other port", "main", "https://127.0.0.1:9443/operator", "desktop_info", refused },
        { "localhost", "main", "https://localhost:8443/operator", "desktop_info", refused },
        { "plain http on the port", "main", "http://127.0.0.1:8443/operator", "desktop_info", refused },
    };
    run_cases(cases, "https://127.0.0.1:8443/");
}

TEST(AccessRule, AnHttpPortalOriginAllowsNothingRemote)
{
    auto origin = url::Url::parse("http://www.korvane.example/");
    // An http origin refuses even an http page that matches it exactly, so no plain http page is
    // accepted.
    EXPECT_EQ(check_page_call({ "main", "http://www.korvane.example/operator", "http://www.korvane.example/operator" },
                  "desktop_info", *origin),
        refused);
}

TEST(AccessRule, BothCommittedAddressesAreJudged)
{
    // The view's committed address and the calling document's; what the page
    // shows after history.pushState or replaceState plays no part.
    struct AddressCase {
        const char* name;
        const char* view;
        const char* document;
        AccessVerdict verdict;
    };
    // Each address must pass on its own; query and fragment play no part, so the fragments may
    // differ, and an empty address on either side refuses.
    static constexpr AddressCase cases[] = {
        { "same address", "https://www.korvane.example/operator?a#b", "https://www.korvane.example/operator?a#b", allowed },
        { "operator page in a view that committed a refused page", "https://www.korvane.example/login",
            "https://www.korvane.example/operator", refused },
        { "refused page in a view that committed an operator page", "https://www.korvane.example/operator",
            "https://www.korvane.example/login", refused },
        { "api page", "https://www.korvane.example/api/x", "https://www.korvane.example/api/x", refused },
        { "operator-x", "https://www.korvane.example/operator-x", "https://www.korvane.example/operator-x", refused },
        // A page restored from the back-forward cache keeps the address its
        // document was committed at; the view commits the one it showed.
        { "restored after pushState", "https://www.korvane.example/operator/flights/17",
            "https://www.korvane.example/operator", allowed },
        { "other fragment", "https://www.korvane.example/operator#a", "https://www.korvane.example/operator#b",
            allowed },
        { "built-in page in an operator view", "https://www.korvane.example/operator",
            "kvops-app://app.kvops.invalid/index.html", refused },
        { "nothing committed yet", "", "https://www.korvane.example/operator", refused },
        { "document without an address", "https://www.korvane.example/operator", "", refused },
        { "both empty", "", "", refused },
    };
    auto origin = url::Url::parse("https://www.korvane.example/");
    for (auto const& c : cases)
        EXPECT_EQ(check_page_call({ "main", c.view, c.document }, "desktop_info", *origin), c.verdict) << c.name;
}

TEST(AccessRule, RefusalText)
{
    // The refusal text embeds the command name, including the notification permission command.
    EXPECT_EQ(bridge_protocol::refused_call_text("desktop_info"), "Command desktop_info not allowed by ACL");
    EXPECT_EQ(bridge_protocol::refused_call_text(access::notification_permission_command),
        "Command notification_request_permission not allowed by ACL");
}

} // namespace
} // namespace kv
