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
    EXPECT_NE(page.find("var portalUrl = \"https://x.example/\\\"\\u003c/script>\""), std::string::npos);
    EXPECT_EQ(page.find("@PORTAL_"), std::string::npos);
}

} // namespace
} // namespace kv
