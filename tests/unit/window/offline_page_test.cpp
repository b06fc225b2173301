// The offline page: the portal's host and address are escaped into it.
#include "window/offline_page.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(OfflinePage, HostAndUrlAreEscapedIntoThePage)
{
    std::string page = render_offline_page("a<b>.example", "https://x.example/\"</script>");
    EXPECT_NE(page.find("a&lt;b&gt;.example"), std::string::npos);
    EXPECT_EQ(page.find("</script>\""), std::string::npos);
    // The raw "</script>" test above and this exact literal together show that escaping happens
    // inside the string, not by dropping characters.
    EXPECT_NE(page.find("var portalUrl = \"https://x.example/\\\"\\u003c/script>\""), std::string::npos);
    EXPECT_EQ(page.find("@PORTAL_"), std::string::npos);
}

TEST(OfflinePage, ServedOnlyAtIndexHtmlOfTheShellsOwnHost)
{
    struct Case {
        const char* address;
        bool served;
    } const cases[] = {
        { "kvops-app://app.kvops.invalid/index.html", true },
        { "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Fx.example%2F", true },
        { "kvops-app://app.kvops.invalid/index.html#top", true },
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
    // Each failure message names the address, so a wrong entry in the table can be told apart from
    // the others.
    for (auto const& c : cases)
        EXPECT_EQ(is_builtin_page_address(c.address), c.served) << c.address;
}

} // namespace
} // namespace kv
