// The parts of Url beyond the conformance data: copies with a root path,
// default ports and the parsed components the rest of the program reads.
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

using kv::url::Url;

struct RootCase {
    const char* input;
    const char* expected;
};

TEST(UrlApi, WithRootPathDropsPathQueryAndFragment)
{
    static const RootCase cases[] = {
        {"https://www.example.test/operator/x?y=1#z", "https://www.example.test/"},
        {"https://user:pw@example.test:8443/a/b", "https://user:pw@example.test:8443/"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000/"},
        {"kvops-app://app.kvops.invalid/index.html?to=x", "kvops-app://app.kvops.invalid/"},
        // An opaque path has no root to return to; it stays.
        {"mailto:a@b.test?subject=x", "mailto:a@b.test"},
    };
    for (const RootCase& c : cases) {
        const std::optional<Url> url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->with_root_path().href(), c.expected) << c.input;
    }
}

TEST(UrlApi, DefaultPorts)
{
    EXPECT_EQ(Url::default_port("http"), 80);
    EXPECT_EQ(Url::default_port("ws"), 80);
    EXPECT_EQ(Url::default_port("https"), 443);
    EXPECT_EQ(Url::default_port("wss"), 443);
    EXPECT_EQ(Url::default_port("ftp"), 21);
    EXPECT_EQ(Url::default_port("file"), std::nullopt);
    EXPECT_EQ(Url::default_port("kvops-app"), std::nullopt);
}

TEST(UrlApi, NullAndEmptyQueryAndFragmentAreDistinct)
{
    const std::optional<Url> none = Url::parse("https://h.test/p");
    const std::optional<Url> empty = Url::parse("https://h.test/p?#");
    ASSERT_TRUE(none && empty);
    EXPECT_FALSE(none->query().has_value());
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->href(), "https://h.test/p?#");
    EXPECT_NE(*none, *empty);
}

TEST(UrlApi, InvalidUtf8InputIsReplacedNotTrusted)
{
    // A lone continuation byte and a truncated sequence each become U+FFFD.
    const std::optional<Url> url = Url::parse("https://h.test/a\x80" "b\xE2\x82");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb%EF%BF%BD");
    EXPECT_FALSE(Url::parse("https://h\xFF.test/").has_value());
}

} // namespace
