// Manifest decoding, platform selection, endpoint placeholders and the
// Content-Length and status texts.
#include "updater/endpoint.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace kv::updater {
namespace {

TEST(Manifest, Decoding)
{
    struct Case {
        const char* name;
        const char* body;
        const char* version; // nullptr: decoding fails
        const char* error; // expected error text, or a part of it when it starts with "~"
    };
    // Accepted rows show that `version_text` drops any run of leading 'v' ("vv0.2.0" gives
    // "0.2.0") and that "name" stands in for "version". The pub_date rows accept a leap second
    // with an offset but reject a day that does not exist in that month.
    static constexpr Case cases[] = {
        { "top-level file", R"({"version":"0.2.0","url":"https://h/f","signature":"s"})", "0.2.0", nullptr },
        { "name instead of version", R"({"name":"0.2.0","url":"https://h/f","signature":"s"})", "0.2.0", nullptr },
        { "leading v", R"({"version":"v0.2.0","url":"https://h/f","signature":"s"})", "0.2.0", nullptr },
        { "leading vv", R"({"version":"vv0.2.0","url":"https://h/f","signature":"s"})", "0.2.0", nullptr },
        { "platforms", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/f","signature":"s"}}})",
            "1.0.0", nullptr },
        { "unknown members ignored", R"({"version":"1.0.0","url":"https://h/f","signature":"s","extra":[1]})",
            "1.0.0", nullptr },
        { "pub_date with offset",
            R"({"version":"1.0.0","pub_date":"2024-02-29T23:59:60.123+02:00","url":"https://h/f","signature":"s"})",
            "1.0.0", nullptr },
        { "no url", R"({"version":"1.0.0","signature":"s"})", nullptr,
            "the `url` field was not set on the updater response" },
        { "no signature", R"({"version":"1.0.0","url":"https://h/f"})", nullptr,
            "the `signature` field was not set on the updater response" },
        { "pub_date not RFC 3339", R"({"version":"1.0.0","pub_date":"2024-05-01 12:00","url":"https://h/f","signature":"s"})",
            nullptr, "~invalid value for `pub_date`: " },
        { "pub_date day out of range",
            R"({"version":"1.0.0","pub_date":"2023-02-29T00:00:00Z","url":"https://h/f","signature":"s"})", nullptr,
            "invalid value for `pub_date`: the day is out of range" },
        { "no version", R"({"url":"https://h/f","signature":"s"})", nullptr, "missing field `version`" },
        { "version not a string", R"({"version":2,"url":"https://h/f","signature":"s"})", nullptr, "~invalid type" },
        { "version not semver", R"({"version":"1.0","url":"https://h/f","signature":"s"})", nullptr,
            "~invalid semantic version" },
        { "relative url", R"({"version":"1.0.0","url":"/f","signature":"s"})", nullptr, "~not an absolute URL" },
        { "platform entry without signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/f"}}})",
            nullptr, "~missing field `signature`" },
        { "not an object", R"(["1.0.0"])", nullptr, "~invalid type" },
        { "not JSON", R"({"version":)", nullptr, "~parse error" },
    };
    for (const auto& c : cases) {
        auto manifest = parse_manifest(c.body);
        // Accepted cases only compare the version text and then skip the error checks.
        if (c.version) {
            ASSERT_TRUE(manifest) << c.name << ": " << manifest.error().message;
            EXPECT_EQ(manifest->version_text, c.version) << c.name;
            continue;
        }
        ASSERT_FALSE(manifest) << c.name << ": accepted";
        std::string_view expected = c.error;
        // A leading '~' means a substring match on the rest: "~invalid type" passes for any
        // message containing "invalid type". Without '~' the message must match exactly.
        if (expected.starts_with('~'))
            EXPECT_NE(manifest.error().message.find(expected.substr(1)), std::string::npos)
                << c.name << ": " << manifest.error().message;
        else
            EXPECT_EQ(manifest.error().message, expected) << c.name;
    }
}

TEST(Manifest, PlatformSelection)
{
    struct Case {
        const char* name;
        const char* platforms; // JSON object text, or nullptr for top-level url
        const char* bundle_type;
        const char* url; // nullptr: fails
        const char* error;
    };
    // `platform_keys` lists "linux-x86_64-<mark>" before "linux-x86_64", so the specific entry
    // wins even when it comes later in the object. An empty mark tries only the short key. When
    // nothing matches, the error text names the keys in the order they were tried.
    static constexpr Case cases[] = {
        { "specific key first",
            R"({"linux-x86_64":{"url":"https://h/generic","signature":"s"},"linux-x86_64-appimage":{"url":"https://h/appimage","signature":"s"}})",
            "appimage", "https://h/appimage", nullptr },
        { "fallback key", R"({"linux-x86_64":{"url":"https://h/generic","signature":"s"}})", "appimage",
            "https://h/generic", nullptr },
        { "deb build", R"({"linux-x86_64-deb":{"url":"https://h/deb","signature":"s"},"linux-x86_64":{"url":"https://h/generic","signature":"s"}})",
            "deb", "https://h/deb", nullptr },
        { "no mark tries only the short key", R"({"linux-x86_64-appimage":{"url":"https://h/appimage","signature":"s"}})",
            "", nullptr, "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object" },
        { "other systems only",
            R"({"darwin-aarch64":{"url":"https://h/mac","signature":"s"},"windows-x86_64":{"url":"https://h/win","signature":"s"}})",
            "appimage", nullptr,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response `platforms` object" },
        { "top-level", nullptr, "appimage", "https://h/top", nullptr },
    };
    for (const auto& c : cases) {
        // With no platforms text, the manifest carries a top-level url, and the "top-level" row
        // expects that url whatever the bundle mark is.
        std::string body = c.platforms
            ? std::string(R"({"version":"1.0.0","platforms":)") + c.platforms + "}"
            : std::string(R"({"version":"1.0.0","url":"https://h/top","signature":"s"})");
        auto manifest = parse_manifest(body);
        // Every body here must decode; failures tested below come only from `select_update_file`.
        ASSERT_TRUE(manifest) << c.name << ": " << manifest.error().message;
        auto file = select_update_file(*manifest, platform_keys(c.bundle_type));
        if (c.url) {
            ASSERT_TRUE(file) << c.name << ": " << file.error().message;
            EXPECT_EQ(file->url, c.url) << c.name;
        } else {
            ASSERT_FALSE(file) << c.name;
            EXPECT_EQ(file.error().message, c.error) << c.name;
        }
    }
}

TEST(Endpoint, Placeholders)
{
    struct Case {
        const char* endpoint;
        const char* version;
        const char* bundle_type;
        const char* expected;
    };
    // The rows show these replacements: {{target}} gives "linux", {{arch}} gives "x86_64", and an
    // empty bundle mark gives "unknown". Percent-encoded braces (%7B%7B…%7D%7D) count as
    // placeholders too. Each occurrence is replaced, as "{{arch}}{{arch}}" shows. The version is
    // percent-encoded with uppercase hex per byte: '+' becomes %2B, and bytes 0xC3 0xA4 0x01
    // become %C3%A4%01.
    static constexpr Case cases[] = {
        { "https://u/korvane/desktop/latest.json", "0.1.0", "appimage", "https://u/korvane/desktop/latest.json" },
        { "https://u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.1.0", "deb",
            "https://u/linux/x86_64/0.1.0?b=deb" },
        { "https://u/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D", "0.1.0", "",
            "https://u/linux-x86_64/unknown" },
        { "https://u/{{current_version}}", "1.0.0+build.1", "rpm", "https://u/1.0.0%2Bbuild.1" },
        { "https://u/{{current_version}}", "1.0.0-\xC3\xA4\x01", "rpm", "https://u/1.0.0-%C3%A4%01" },
        { "https://u/{{arch}}{{arch}}", "0.1.0", "rpm", "https://u/x86_64x86_64" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_placeholders(c.endpoint, c.version, c.bundle_type), c.expected) << c.endpoint;
}

TEST(HttpTexts, ContentLengthAndStatus)
{
    struct LengthCase {
        const char* value;
        std::optional<uint64_t> expected;
    };
    // Only decimal digits with an optional leading '+' are accepted, and the value must fit in 64
    // bits: 18446744073709551615 is `UINT64_MAX`, while one more is rejected. A lone sign, an
    // empty value, a trailing space, a minus and hex are all rejected.
    const LengthCase lengths[] = {
        { "0", 0 },
        { "1234", 1234 },
        { "+42", 42 },
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt },
        { "-1", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "12 ", std::nullopt },
        { "0x10", std::nullopt },
    };
    for (const auto& c : lengths)
        EXPECT_EQ(parse_content_length(c.value), c.expected) << '"' << c.value << '"';

    // A known status code gets its standard reason phrase, ignoring the server's ("Nope"). An
    // unknown code keeps the server's phrase, or becomes just the number when that phrase is
    // empty.
    EXPECT_EQ(status_text({ 404, "Nope", {} }), "404 Not Found");
    EXPECT_EQ(status_text({ 500, "", {} }), "500 Internal Server Error");
    EXPECT_EQ(status_text({ 599, "Custom", {} }), "599 Custom");
    EXPECT_EQ(status_text({ 599, "", {} }), "599");
}

} // namespace
} // namespace kv::updater
