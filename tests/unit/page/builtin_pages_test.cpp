// The built-in pages: an address per opening, the document it names, and
// nothing for an address the program did not give out.
#include "page/builtin_pages.hpp"
#include "page/offline_page.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kv {
namespace {

    // The host and portal address every BuiltinPages here is built with; the tests below expect
    // the portal address as the target that offline and crashed pages fall back to.
    constexpr const char* portal_host = "www.korvane.example";
    constexpr const char* portal_url = "https://www.korvane.example/operator";

    // Four openings must give four different addresses, each naming only a token, with the target
    // kept inside the object.
    TEST(BuiltinPages, EachOpeningGetsAnAddressOfItsOwnThatNamesOnlyAToken)
    {
        BuiltinPages pages(portal_host, portal_url);
        std::set<std::string> addresses;
        // Offline appears twice, so the set at the end reaches four only if the same kind gets a
        // new token at each opening.
        for (auto kind : { BuiltinPageKind::Offline, BuiltinPageKind::Untrusted, BuiltinPageKind::Crashed,
                 BuiltinPageKind::Offline }) {
            const std::string address = pages.open({ kind, "https://www.korvane.example/operator/x?secret=1" });
            auto url = url::Url::parse(address);
            ASSERT_TRUE(url) << address;
            EXPECT_EQ(url->scheme(), "kvops-app");
            EXPECT_EQ(url->hostname(), "app.kvops.invalid");
            EXPECT_EQ(url->pathname(), builtin_page_path(kind));
            // The query must hold exactly one pair, named id, 32 characters long; any other part
            // of the opening in the query would be a second pair.
            auto pairs = url::form_urlencoded_parse(url->query().value_or(""));
            ASSERT_EQ(pairs.size(), 1u) << address;
            EXPECT_EQ(pairs[0].first, "id");
            EXPECT_EQ(pairs[0].second.size(), 32u) << "128 random bits";
            EXPECT_EQ(address.find("secret"), std::string::npos) << "the subject stays in the program";
            // The issued address, once parsed, is recognised as one this object gave out.
            EXPECT_TRUE(pages.opened(*url));
            addresses.insert(address);
        }
        EXPECT_EQ(addresses.size(), 4u);
    }

    // Each case opens a page and reads the document back through its address; the expected text
    // comes from the renderers called directly, so what is checked is which target reaches them,
    // not their markup.
    TEST(BuiltinPages, TheDocumentComesFromWhatTheProgramOpenedNotFromTheAddress)
    {
        BuiltinPages pages(portal_host, portal_url);
        // Renders the offline page with the portal host fixed, so only the target differs between
        // cases.
        auto offline = [](std::string_view target) { return render_offline_page(portal_host, target); };
        struct Case {
            const char* name;
            BuiltinPage page;
            std::string expected;
        } const cases[] = {
            { "offline, a portal page",
                { BuiltinPageKind::Offline, "https://www.korvane.example/operator/flights?day=1" },
                offline("https://www.korvane.example/operator/flights?day=1") },
            { "offline, a portal sign-in page", { BuiltinPageKind::Offline, "https://www.korvane.example/login" },
                offline("https://www.korvane.example/login") },
            // The program opens the page only for in-app addresses; whatever
            // else reaches it goes back to the portal.
            { "offline, another host", { BuiltinPageKind::Offline, "https://evil.example/operator" },
                offline(portal_url) },
            { "offline, a portal path outside the app",
                { BuiltinPageKind::Offline, "https://www.korvane.example/shop" }, offline(portal_url) },
            { "offline, a script", { BuiltinPageKind::Offline, "javascript:alert(1)" }, offline(portal_url) },
            { "offline, a data address", { BuiltinPageKind::Offline, "data:text/html,x" }, offline(portal_url) },
            { "offline, built-in content", { BuiltinPageKind::Offline, "kvops-app://app.kvops.invalid/index.html" },
                offline(portal_url) },
            { "offline, the content host over https",
                { BuiltinPageKind::Offline, "https://app.kvops.invalid/operator" }, offline(portal_url) },
            { "offline, nothing", { BuiltinPageKind::Offline, "" }, offline(portal_url) },
            { "untrusted", { BuiltinPageKind::Untrusted, "www.korvane.example" },
                render_untrusted_page("www.korvane.example") },
            // The crashed page loads again what crashed, by the same rule.
            { "crashed, a portal page", { BuiltinPageKind::Crashed, "https://www.korvane.example/operator/board" },
                render_crashed_page("https://www.korvane.example/operator/board") },
            { "crashed, another host", { BuiltinPageKind::Crashed, "https://evil.example/operator" },
                render_crashed_page(portal_url) },
            { "crashed, built-in content", { BuiltinPageKind::Crashed, "kvops-app://app.kvops.invalid/index.html" },
                render_crashed_page(portal_url) },
        };
        // The address carries only the token, so the document can depend only on the target open
        // recorded, after the in-app rule is applied.
        for (auto const& c : cases)
            EXPECT_EQ(pages.document(pages.open(c.page)), c.expected) << c.name;
    }

    // Every case lacks an issued token, or puts the issued token on a wrong path, host or scheme,
    // or names it twice; each must give nothing.
    TEST(BuiltinPages, NothingAtAnAddressTheProgramDidNotGiveOut)
    {
        BuiltinPages pages(portal_host, portal_url);
        const std::string offline = pages.open({ BuiltinPageKind::Offline, "https://www.korvane.example/operator/x" });
        // Skips the four characters of "?id=", so token holds exactly the 32 characters after
        // them.
        const std::string token = offline.substr(offline.find("?id=") + 4);
        const std::string cases[] = {
            "kvops-app://app.kvops.invalid/index.html",
            "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Fwww.korvane.example%2Foperator",
            "kvops-app://app.kvops.invalid/untrusted.html?host=bank.example",
            "kvops-app://app.kvops.invalid/index.html?id=00112233445566778899aabbccddeeff",
            "kvops-app://app.kvops.invalid/untrusted.html?id=" + token,
            "kvops-app://app.kvops.invalid/other.html?id=" + token,
            "kvops-app://app.kvops.invalid/index.html?id=" + token + "&id=" + token,
            "kvops-app://other.invalid/index.html?id=" + token,
            "https://app.kvops.invalid/index.html?id=" + token,
            "kvops-app://app.kvops.invalid/",
            "::",
        };
        // document and page_at are checked side by side, so an address one of them accepts and the
        // other refuses shows up.
        for (auto const& address : cases) {
            EXPECT_EQ(pages.document(address), std::nullopt) << address;
            EXPECT_EQ(pages.page_at(address), std::nullopt) << address;
        }
        // The issued address gives back the opening as it was passed, with the target unchanged.
        EXPECT_EQ(pages.page_at(offline),
            (BuiltinPage { BuiltinPageKind::Offline, "https://www.korvane.example/operator/x" }));
        // The same address with a fragment still finds its document, so the lookup ignores the
        // fragment.
        EXPECT_NE(pages.document(offline + "#top"), std::nullopt) << "a fragment is no part of the token";
    }

    // Opens one page and then kept_pages more, so the first is one past the limit; with 3 kept,
    // the three later openings remain and the first is gone.
    TEST(BuiltinPages, OnlyTheNewestOpeningsAreKept)
    {
        BuiltinPages pages(portal_host, portal_url);
        const std::string first = pages.open({ BuiltinPageKind::Untrusted, "a.example" });
        std::string last;
        for (size_t i = 0; i < BuiltinPages::kept_pages; ++i)
            last = pages.open({ BuiltinPageKind::Untrusted, "b.example" });
        EXPECT_EQ(pages.document(first), std::nullopt);
        EXPECT_EQ(pages.document(last), render_untrusted_page("b.example"));
    }

} // namespace
} // namespace kv
