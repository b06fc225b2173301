// The built-in documents: the portal's host and the target are escaped into them.
#include "page/offline_page.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(OfflinePage, HostAndTargetAreEscapedIntoThePage)
{
    std::string page = render_offline_page("a<b>.example", "https://x.example/\"</script>");
    EXPECT_NE(page.find("a&lt;b&gt;.example"), std::string::npos);
    // A raw "</script>" followed by a quote would mean the target had been pasted in unescaped.
    EXPECT_EQ(page.find("</script>\""), std::string::npos);
    EXPECT_NE(page.find("var destination = \"https://x.example/\\\"\\u003c/script>\""), std::string::npos);
    // No template placeholder is left in the rendered page.
    EXPECT_EQ(page.find("@PORTAL_"), std::string::npos);
    EXPECT_EQ(page.find("@TARGET@"), std::string::npos);
    // The page reads nothing from its own address.
    EXPECT_EQ(page.find("location.search"), std::string::npos);
    EXPECT_EQ(page.find("URLSearchParams"), std::string::npos);
}

// The untrusted page reuses the offline page's style, detected by one of its colours. It names the
// host escaped and has no button for going on.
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

// The crashed page escapes its target like the offline page, and its reload button uses that
// embedded target.
TEST(OfflinePage, CrashedPageSaysSoAndItsButtonLoadsTheTarget)
{
    std::string page = render_crashed_page("https://x.example/\"</script>");
    EXPECT_NE(page.find("Die Seite ist wiederholt abgestürzt."), std::string::npos);
    EXPECT_NE(page.find(">Neu laden</button>"), std::string::npos);
    EXPECT_NE(page.find("var target = \"https://x.example/\\\"\\u003c/script>\""), std::string::npos);
    EXPECT_NE(page.find("#B5945A"), std::string::npos) << "the offline page's style is missing";
    EXPECT_EQ(page.find("@TARGET@"), std::string::npos);
    EXPECT_EQ(page.find("@STYLE@"), std::string::npos);
    EXPECT_EQ(page.find("location.search"), std::string::npos) << "the page reads nothing from its own address";
}

} // namespace
} // namespace kv
