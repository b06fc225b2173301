// The navigation policy over the addresses a portal page can lead to.
#include "page/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kv::NavigationVerdict;
using kv::url::Url;

// Short aliases keep each row of the tables below on one line.
constexpr auto InApp = NavigationVerdict::InApp;
constexpr auto External = NavigationVerdict::External;
constexpr auto Blocked = NavigationVerdict::Blocked;

// Addresses are written with "{P}" for the built-in portal host and "{D}"
// for its domain without "www.".
std::string expand(std::string text)
{
    const std::string host = kv::builtin_portal_host();
    const std::string domain(kv::portal_domain(host));
    for (size_t at; (at = text.find("{P}")) != std::string::npos;) {
        text.replace(at, 3, host);
    }
    for (size_t at; (at = text.find("{D}")) != std::string::npos;) {
        text.replace(at, 3, domain);
    }
    return text;
}

// One table row: a name printed on failure, an address template with placeholders, and the verdict
// expected.
struct Case {
    const char* name;
    const char* url;
    NavigationVerdict expected;
};

// Templates always expand with the built-in host, whatever portal_host is. OtherPortalHost relies
// on this to make the built-in host a foreign one.
void run_cases(const Case* begin, const Case* end, const std::string& portal_host)
{
    for (const Case* c = begin; c != end; ++c) {
        const std::string address = expand(c->url);
        const std::optional<Url> url = Url::parse(address);
        // An ASSERT failure returns from run_cases, so the remaining rows of that table are
        // skipped.
        ASSERT_TRUE(url.has_value()) << c->name << ": " << address;
        // Both sides are compared as to_string text, so a mismatch prints readable verdict names.
        EXPECT_EQ(kv::to_string(kv::classify_navigation(*url, portal_host)), kv::to_string(c->expected))
            << c->name << ": " << address << " with portal host " << portal_host;
    }
}

TEST(NavigationPolicy, PortalDomainDropsOnlyALeadingWwwLabel)
{
    EXPECT_EQ(kv::portal_domain("www.korvane.test"), "korvane.test");
    EXPECT_EQ(kv::portal_domain("wwwx.korvane.test"), "wwwx.korvane.test");
    EXPECT_EQ(kv::portal_domain("ops.www.korvane.test"), "ops.www.korvane.test");
    EXPECT_EQ(kv::portal_domain("www.www.test"), "www.test");
}

// On the portal host, a listed prefix matches only a whole path segment and is case-sensitive. An
// optional "/en" segment may come first, and any other path is External.
TEST(NavigationPolicy, PortalPaths)
{
    // "/auth/" and below stay in the app, except "/auth/desktop" and below, which go External;
    // under "/en" that rule does not apply. "/api/auth/idp/" and below go External, while
    // "/api/auth/idp" without the slash and other "/api" paths stay in the app. Percent escapes
    // are not decoded, dot segments are resolved before matching, and an explicit port 443 matches
    // the bare host.
    static const Case cases[] = {
        {"operator alone", "https://{P}/operator", InApp},
        {"operator with slash", "https://{P}/operator/", InApp},
        {"below operator", "https://{P}/operator/flights/12", InApp},
        {"operator with query and fragment", "https://{P}/operator?tab=1#top", InApp},
        {"operator followed by letters", "https://{P}/operators", External},
        {"language prefix and operator", "https://{P}/en/operator", InApp},
        {"language prefix, below operator", "https://{P}/en/operator/x", InApp},
        {"language prefix alone", "https://{P}/en", External},
        {"language prefix with slash", "https://{P}/en/", External},
        {"root", "https://{P}/", External},
        {"en followed by letters, unlisted", "https://{P}/english/operator", External},
        {"en followed by letters stays unchanged", "https://{P}/enoperator", External},
        {"login alone", "https://{P}/login", InApp},
        {"login with slash", "https://{P}/login/", InApp},
        {"login in other case", "https://{P}/Login", External},
        {"login followed by letters", "https://{P}/logins", External},
        {"auth prefix", "https://{P}/auth/callback", InApp},
        {"auth without slash", "https://{P}/auth", External},
        {"auth desktop alone", "https://{P}/auth/desktop", External},
        {"auth desktop below", "https://{P}/auth/desktop/start", External},
        {"auth desktop followed by letters", "https://{P}/auth/desktopx", External},
        {"language prefix before auth desktop", "https://{P}/en/auth/desktop", InApp},
        {"idp below api auth", "https://{P}/api/auth/idp/google", External},
        {"idp prefix alone", "https://{P}/api/auth/idp/", External},
        {"idp without final slash", "https://{P}/api/auth/idp", InApp},
        {"other api path", "https://{P}/api/v1/flights", InApp},
        {"reset-password", "https://{P}/reset-password", InApp},
        {"reset-password below", "https://{P}/reset-password/token", InApp},
        {"forgot-password", "https://{P}/forgot-password", InApp},
        {"forgot-password with slash", "https://{P}/forgot-password/", InApp},
        {"profile security", "https://{P}/profile/security", InApp},
        {"profile security below", "https://{P}/profile/security/2fa", InApp},
        {"profile alone", "https://{P}/profile", External},
        {"next assets", "https://{P}/_next/static/chunk.js", InApp},
        {"firebase auth", "https://{P}/__/auth/handler", InApp},
        {"escaped letters are not decoded", "https://{P}/%6Fperator", External},
        {"dot segments resolved first", "https://{P}/x/../operator", InApp},
        {"portal host with explicit default port", "https://{P}:443/operator", InApp},
    };
    // The built-in host is the portal here, so {P} and {D} are the in-app hosts.
    run_cases(std::begin(cases), std::end(cases), kv::builtin_portal_host());
}

// Addresses other than https paths on the portal host: the domain form, other hosts and other
// schemes.
TEST(NavigationPolicy, OtherAddresses)
{
    static const Case cases[] = {
        {"portal domain", "https://{D}/operator", InApp},
        {"portal domain, unlisted path", "https://{D}/pricing", External},
        {"plain http to the portal", "http://{P}/operator", External},
        {"plain http to localhost", "http://localhost/operator", External},
        {"plain http to 127.0.0.1", "http://127.0.0.1:8080/operator", External},
        {"other https host", "https://example.org/operator", External},
        {"subdomain of the portal", "https://x.{P}/operator", External},
        {"shell content host over https", "https://app.kvops.invalid/index.html", InApp},
        {"shell content host over http", "http://app.kvops.invalid/index.html", External},
        {"shell content scheme", "kvops-app://app.kvops.invalid/index.html", InApp},
        {"mailto", "mailto:ops@example.org", External},
        {"tel", "tel:+4930123", External},
        {"sms", "sms:+4930123", External},
        {"about", "about:blank", InApp},
        {"data", "data:text/html,hi", InApp},
        {"blob", "blob:https://{P}/0f6c", InApp},
        {"asset", "asset://localhost/x.png", InApp},
        {"file", "file:///etc/passwd", Blocked},
        {"ftp", "ftp://{P}/operator", Blocked},
        {"javascript", "javascript:alert(1)", Blocked},
        {"websocket", "wss://{P}/operator", Blocked},
        {"scheme in other case is lowered by the parser", "MAILTO:a@b.test", External},
    };
    // The built-in host is the portal for these rows as well.
    run_cases(std::begin(cases), std::end(cases), kv::builtin_portal_host());
}

// The verdict follows the portal_host argument. Once another host is the portal, the built-in host
// and its domain are ordinary foreign sites.
TEST(NavigationPolicy, OtherPortalHost)
{
    static const Case cases[] = {
        {"portal host itself", "https://portal.test/operator", InApp},
        {"built-in portal is foreign now", "https://{P}/operator", External},
        {"built-in domain is foreign now", "https://{D}/operator", External},
    };
    // "portal.test" is the portal here, so {P} and {D} expand to hosts that are now foreign.
    run_cases(std::begin(cases), std::end(cases), "portal.test");
}

TEST(NavigationPolicy, LoopbackPortal)
{
    // A test portal on the loopback address is reached over plain http too.
    static const Case cases[] = {
        {"http to the loopback portal", "http://127.0.0.1:8443/operator", InApp},
        {"https to the loopback portal", "https://127.0.0.1:8443/login", InApp},
        {"http to localhost is another host", "http://localhost:8443/operator", External},
    };
    run_cases(std::begin(cases), std::end(cases), "127.0.0.1");
    static const Case localhost_cases[] = {
        {"http to the localhost portal", "http://localhost/operator", InApp},
        {"unlisted path", "http://localhost/", External},
    };
    // A localhost portal also accepts plain http, and its root path is still unlisted.
    run_cases(std::begin(localhost_cases), std::end(localhost_cases), "localhost");
}

// Sign-in hosts: exact host names, https only, the port part of the entry.
TEST(NavigationPolicy, SignInHosts)
{
    // SignIn appears only in this test, so it is named locally.
    constexpr auto SignIn = NavigationVerdict::SignIn;
    const std::string portal_host = "ops.korvane.test";
    // The second entry carries a port. That host then matches only on that port and not on the
    // default one.
    const std::vector<std::string> signin_hosts { "login.idp.test", "sso.idp.test:8443" };
    // Host names are compared without regard to letter case and must match whole. Only https
    // qualifies, and an explicit ":443" equals no port. A scheme that is already blocked stays
    // Blocked even on a listed host.
    static const Case cases[] = {
        {"sign-in host", "https://login.idp.test/authorize?client=ops", SignIn},
        {"sign-in host, default port written out", "https://login.idp.test:443/", SignIn},
        {"sign-in host in other letter case", "https://LOGIN.idp.test/", SignIn},
        {"a subdomain is not listed", "https://eu.login.idp.test/", External},
        {"the parent domain is not listed", "https://idp.test/", External},
        {"plain http to a sign-in host", "http://login.idp.test/", External},
        {"another port than the entry's", "https://login.idp.test:444/", External},
        {"entry with its port", "https://sso.idp.test:8443/saml", SignIn},
        {"entry with a port, default port", "https://sso.idp.test/saml", External},
        {"other schemes keep their verdict", "ftp://login.idp.test/", Blocked},
        // A redirect sign-in is one navigation per hop, each judged anew.
        {"redirect 1: portal sign-in page", "https://ops.korvane.test/login", InApp},
        {"redirect 2: to the provider", "https://login.idp.test/authorize?redirect_uri=x", SignIn},
        {"redirect 3: back with a code", "https://ops.korvane.test/operator?code=abc", InApp},
        {"redirect 3': provider sends elsewhere", "https://elsewhere.test/", External},
        // The portal keeps its own rules even when listed.
        {"portal path outside the list", "https://ops.korvane.test/somewhere", External},
        {"portal path to the browser", "https://ops.korvane.test/auth/desktop", External},
    };
    // The portal host is put on the list as well. The last two rows show that it still follows its
    // own path rules and never becomes SignIn.
    std::vector<std::string> with_portal = signin_hosts;
    with_portal.push_back(portal_host);
    for (const Case& c : cases) {
        const std::optional<Url> url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value()) << c.name;
        // This three-argument overload takes the sign-in list. The two-argument form used
        // elsewhere treats every sign-in host as a foreign site.
        EXPECT_EQ(kv::to_string(kv::classify_navigation(*url, portal_host, with_portal)), kv::to_string(c.expected))
            << c.name << ": " << c.url;
    }
    // Without a list, a sign-in host is another site.
    EXPECT_EQ(kv::classify_navigation(*Url::parse("https://login.idp.test/"), portal_host), External);
}

// parse_signin_hosts splits on ";" and ",", trims blanks and newlines, and drops empty entries. It
// lowers the letters and keeps a port. An empty setting gives an empty list.
TEST(NavigationPolicy, SignInHostListOfTheBuildSetting)
{
    // Each row pairs a raw build-setting text with the host list expected from it.
    static const struct {
        const char* list;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"login.idp.test", {"login.idp.test"}},
        {"Login.IDP.test;sso.idp.test:8443", {"login.idp.test", "sso.idp.test:8443"}},
        {" a.test , b.test ;; c.test\n", {"a.test", "b.test", "c.test"}},
    };
    for (const auto& c : cases) {
        // The raw list is printed on failure, since the rows have no names.
        EXPECT_EQ(kv::parse_signin_hosts(c.list), c.expected) << c.list;
    }
}

// New-window requests: a plain one is judged like a navigation of the main
// window; only a pop-up to a portal page, a sign-in host or about:blank gets
// a window of its own.
TEST(NavigationPolicy, NewWindowRequests)
{
    using kv::NewWindowAction;
    using kv::NewWindowKind;
    using kv::UserGesture;
    // Without a user gesture, every request gets Nothing. A plain about:blank also gets Nothing,
    // because loading it in the main window would blank the portal. Pop-ups of data, blob,
    // about:srcdoc, the built-in scheme and the content host get Nothing, though their navigation
    // verdicts are InApp. A pop-up to an unlisted host goes External.
    const std::string portal_host = "ops.korvane.test";
    // Only the exact host is listed, so its subdomain "eu.login.idp.test" is foreign.
    const std::vector<std::string> signin_hosts { "login.idp.test" };
    static const struct {
        const char* name;
        const char* url;
        NewWindowKind kind;
        UserGesture gesture;
        NewWindowAction expected;
    } cases[] = {
        {"portal link", "https://ops.korvane.test/operator/x", NewWindowKind::Plain, UserGesture::Yes,
            NewWindowAction::LoadInMain},
        {"link to another site", "https://elsewhere.test/", NewWindowKind::Plain, UserGesture::Yes,
            NewWindowAction::OpenExternal},
        {"mail link", "mailto:ops@korvane.test", NewWindowKind::Plain, UserGesture::Yes,
            NewWindowAction::OpenExternal},
        {"blocked scheme", "file:///etc/hostname", NewWindowKind::Plain, UserGesture::Yes, NewWindowAction::Nothing},
        {"blank window would blank the portal", "about:blank", NewWindowKind::Plain, UserGesture::Yes,
            NewWindowAction::Nothing},
        {"sign-in host, plain", "https://login.idp.test/", NewWindowKind::Plain, UserGesture::Yes,
            NewWindowAction::LoadInMain},
        {"no gesture, portal", "https://ops.korvane.test/operator", NewWindowKind::Plain, UserGesture::No,
            NewWindowAction::Nothing},
        {"no gesture, other site", "https://elsewhere.test/", NewWindowKind::Plain, UserGesture::No,
            NewWindowAction::Nothing},
        {"pop-up to a sign-in host", "https://login.idp.test/authorize", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::OpenPopUp},
        {"pop-up to the portal", "https://ops.korvane.test/login", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::OpenPopUp},
        {"blank pop-up, pointed at its address later", "about:blank", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::OpenPopUp},
        {"pop-up to another site", "https://elsewhere.test/", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::OpenExternal},
        {"pop-up of a data address", "data:text/html,<h1>x</h1>", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::Nothing},
        {"pop-up of a blob", "blob:https://ops.korvane.test/0b6c1a2e", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::Nothing},
        {"pop-up of another about page", "about:srcdoc", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::Nothing},
        {"pop-up of a built-in page", "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Fevil.test%2F",
            NewWindowKind::PopUp, UserGesture::Yes, NewWindowAction::Nothing},
        {"pop-up of the built-in content host", "https://app.kvops.invalid/index.html", NewWindowKind::PopUp,
            UserGesture::Yes, NewWindowAction::Nothing},
        {"pop-up to an unlisted subdomain", "https://eu.login.idp.test/", NewWindowKind::PopUp, UserGesture::Yes,
            NewWindowAction::OpenExternal},
        {"pop-up without gesture", "https://login.idp.test/", NewWindowKind::PopUp, UserGesture::No,
            NewWindowAction::Nothing},
    };
    for (const auto& c : cases) {
        const std::optional<Url> url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value()) << c.name;
        // The verdicts are compared as to_string text, so a failure shows readable action names.
        EXPECT_EQ(kv::to_string(kv::decide_new_window(*url, portal_host, signin_hosts, c.kind, c.gesture)),
            kv::to_string(c.expected))
            << c.name;
    }
}

} // namespace
