// Version syntax and precedence, including the build-metadata rule.
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace kv::updater {
namespace {

TEST(SemVer, Syntax)
{
    struct Case {
        const char* input;
        const char* canonical; // nullptr: rejected
    };
    // The two accepting cases at the top have canonical text equal to their input, so text() must
    // give the string back exactly as written, with nothing normalised. 18446744073709551615 is
    // the largest 64-bit unsigned value, so that case is accepted, while the same number plus one
    // must be rejected instead of wrapping round. The rejections cover: missing or extra
    // components, a leading zero in a numeric component or identifier, empty identifiers or an
    // empty part after - or +, characters outside letters, digits and hyphens, surrounding text,
    // and a leading v.
    static constexpr Case cases[] = {
        { "0.1.0", "0.1.0" },
        { "1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5" },
        { "1.0.0-alpha-1", "1.0.0-alpha-1" },
        { "1.0.0+001", "1.0.0+001" }, // leading zeros are fine in build metadata
        { "18446744073709551615.0.0", "18446744073709551615.0.0" },
        { "18446744073709551616.0.0", nullptr },
        { "1.0", nullptr },
        { "1.0.0.0", nullptr },
        { "01.0.0", nullptr },
        { "1.0.0-01", nullptr },
        { "1.0.0-", nullptr },
        { "1.0.0-a..b", nullptr },
        { "1.0.0+", nullptr },
        { "1.0.0-a_b", nullptr },
        { " 1.0.0", nullptr },
        { "v1.0.0", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases) {
        auto parsed = parse_semver(c.input);
        if (c.canonical) {
            // ASSERT ends the test at the first wrongly rejected input, since parsed is
            // dereferenced on the next line; the parser's own error message is printed to say why
            // it refused.
            ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message;
            EXPECT_EQ(parsed->text(), c.canonical) << c.input;
        } else {
            EXPECT_FALSE(parsed) << c.input << " accepted";
        }
    }
}

// Per these cases parse_version_text strips any number of leading lower-case v's and then parses
// the rest as strict semver, so an upper-case V is refused and a lone v leaves nothing to parse.
TEST(SemVer, LeadingVsAreRemovedForVersionTexts)
{
    struct Case {
        const char* input;
        const char* canonical;
    };
    static constexpr Case cases[] = {
        { "v0.2.0", "0.2.0" },
        { "vv0.2.0", "0.2.0" },
        { "0.2.0", "0.2.0" },
        { "v", nullptr },
        { "V0.2.0", nullptr },
    };
    for (const auto& c : cases) {
        auto parsed = parse_version_text(c.input);
        if (c.canonical) {
            ASSERT_TRUE(parsed) << c.input;
            EXPECT_EQ(parsed->text(), c.canonical) << c.input;
        } else {
            EXPECT_FALSE(parsed) << c.input;
        }
    }
}

TEST(SemVer, Precedence)
{
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Each pair is checked in both directions so that compare has to be consistent both ways.
    // Components and numeric identifiers compare by value, not as text (0.9.0 < 0.10.0, beta.2 <
    // beta.11), and the two twenty-odd-digit identifiers too large for 64 bits must still order by
    // value. A pre-release ranks below its release, numeric identifiers below alphanumeric ones,
    // and a shorter identifier list below a longer one with the same prefix. Build metadata also
    // takes part here: no metadata ranks below some, metadata compares like identifiers, and a
    // pre-release stays below the release whatever metadata it carries.
    static constexpr Case cases[] = {
        { "0.1.0", "0.2.0" },
        { "0.9.0", "0.10.0" },
        { "1.9.9", "2.0.0" },
        { "0.1.0", "0.1.1" },
        { "0.2.0-beta.1", "0.2.0" },
        { "0.1.0", "0.2.0-beta.1" },
        { "1.0.0-alpha", "1.0.0-alpha.1" },
        { "1.0.0-alpha.1", "1.0.0-alpha.beta" },
        { "1.0.0-alpha.beta", "1.0.0-beta" },
        { "1.0.0-beta.2", "1.0.0-beta.11" },
        { "1.0.0-beta.11", "1.0.0-rc.1" },
        { "1.0.0-rc.1", "1.0.0" },
        { "1.0.0-1", "1.0.0-a" },
        { "0.1.0", "0.1.0+1" },
        { "0.1.0+1", "0.1.0+2" },
        { "0.1.0+2", "0.1.0+10" },
        { "0.1.0+9", "0.1.0+a" },
        { "0.1.0+a", "0.1.0+a.1" },
        { "0.1.0-rc.1+99", "0.1.0" },
        { "1.0.0-99999999999999999999", "1.0.0-100000000000000000000" },
    };
    for (const auto& c : cases) {
        auto lower = parse_semver(c.lower);
        auto higher = parse_semver(c.higher);
        ASSERT_TRUE(lower && higher) << c.lower << " / " << c.higher;
        EXPECT_TRUE(compare(*lower, *higher) < 0) << c.lower << " < " << c.higher;
        EXPECT_TRUE(compare(*higher, *lower) > 0) << c.higher << " > " << c.lower;
    }
    EXPECT_TRUE(compare(*parse_semver("1.0.0+build.1"), *parse_semver("1.0.0+build.1")) == 0);
    // Numeric build identifiers compare by value, so +01 and +1 are equal, even though the Syntax
    // test shows that text() keeps a leading zero such as +001 as written.
    EXPECT_TRUE(compare(*parse_semver("1.0.0+01"), *parse_semver("1.0.0+1")) == 0);
}

} // namespace
} // namespace kv::updater
