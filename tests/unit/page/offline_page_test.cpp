// The offline page: the portal's host and address are escaped into it.
#include "page/offline_page.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(OfflinePage, HostAndUrlAreEscapedIntoThePage)
{
    std::string page = render_offline_page("a<b>.example", "https://x.example/\"</script>");
    EXPECT_NE(page.find("a&lt;b&gt;.example"), std::string::npos);
    EXPECT_EQ(page.find("</script>\""), std::string::npos);
    EXPECT_NE(page.find("var portalUrl = \"https://x.example/\\\"\\u003c/script>\""), std::string::npos);
    EXPECT_EQ(page.find("@PORTAL_"), std::string::npos);
}

TEST(OfflinePage, ServedOnlyAtItsPagesOnTheShellsOwnHost)
{
    struct Case {
        const char* address;
        bool served;
    } const cases[] = {
        { "kvops-app://app.kvops.invalid/index.html", true },
        { "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Fx.example%2F", true },
        { "kvops-app://app.kvops.invalid/index.html#top", true },
        { "kvops-app://app.kvops.invalid/untrusted.html?host=x.example", true },
        { "kvops-app://app.kvops.invalid/", false },
        { "kvops-app://app.kvops.invalid", false },
        { "kvops-app://app.kvops.invalid/other.html", false },
        { "kvops-app://app.kvops.invalid/index.html/", false },
        { "kvops-app://app.kvops.invalid/INDEX.html", false },
        { "kvops-app://other.example/index.html", false },
        { "kvops-app:///index.html", false },
        { "kvops-app:index.html", false },
        { "https://app.kvops.invalid/index.html", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_builtin_page_address(c.address), c.served) << c.address;
}

TEST(OfflinePage, UntrustedPageNamesTheHostInTheOfflinePagesStyle)
{
    std::string page = render_untrusted_page("a<b>.example");
    EXPECT_NE(page.find("Verbindung nicht vertrauenswürdig"), std::string::npos);
    EXPECT_NE(page.find("a&lt;b&gt;.example"), std::string::npos);
    EXPECT_NE(page.find("#B5945A"), std::string::npos) << "the offline page's style is missing";
    EXPECT_EQ(page.find("@HOST@"), std::string::npos);
    EXPECT_EQ(page.find("@STYLE@"), std::string::npos);
    EXPECT_EQ(page.find("<button"), std::string::npos) << "the page must not offer to go on";
}

TEST(OfflinePage, BuiltInContentByPath)
{
    const std::string offline = render_offline_page("p.example", "https://p.example/operator");
    struct Case {
        const char* name;
        const char* address;
        std::optional<std::string> expected;
    } const cases[] = {
        { "offline page", "kvops-app://app.kvops.invalid/index.html?to=x", offline },
        { "root", "kvops-app://app.kvops.invalid/", std::nullopt },
        { "another host", "kvops-app://other.example/untrusted.html?host=q.example", std::nullopt },
        { "untrusted page", "kvops-app://app.kvops.invalid/untrusted.html?host=q.example",
            render_untrusted_page("q.example") },
        { "untrusted page without host", "kvops-app://app.kvops.invalid/untrusted.html", render_untrusted_page("") },
        { "unknown path", "kvops-app://app.kvops.invalid/other.html", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(builtin_page(c.address, "p.example", "https://p.example/operator"), c.expected) << c.name;
}

} // namespace
} // namespace kv
