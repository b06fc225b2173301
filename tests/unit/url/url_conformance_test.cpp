// Runs every case of the web-platform-tests URL data (tests/data/url) through
// the parser: urltestdata.json for whole URLs, toascii.json for hosts.
#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace {

using kv::url::Url;
using nlohmann::json;

// KV_TEST_DATA_DIR is set at build time. With exceptions turned off, a missing or malformed file
// gives a discarded JSON value that is not an array, and the tests report that instead of
// throwing.
json load(const std::string& name)
{
    std::ifstream in(std::string(KV_TEST_DATA_DIR) + "/url/" + name);
    return json::parse(in, nullptr, false);
}

TEST(UrlConformance, UrlTestData)
{
    const json cases = load("urltestdata.json");
    ASSERT_TRUE(cases.is_array()) << "urltestdata.json missing or unreadable";
    int ran = 0;
    // Each object in the array is one case; plain strings are the data's comments.
    for (const json& test : cases) {
        if (!test.is_object()) {
            continue; // comments
        }
        ++ran;
        const std::string input = test.at("input").get<std::string>();
        std::optional<Url> base;
        // A non-null base must parse itself, since the input is resolved against it.
        if (!test.at("base").is_null()) {
            base = Url::parse(test.at("base").get<std::string>());
            ASSERT_TRUE(base.has_value()) << "base of " << json(input).dump() << " does not parse";
        }
        // The base goes in as a pointer, where nullptr means none.
        const std::optional<Url> url = Url::parse(input, base ? &*base : nullptr);
        const std::string name = json(input).dump() + " with base " + test.at("base").dump();
        // For a case marked failure, only the failed parse is checked and no field is compared.
        if (test.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << name << " should fail, gave " << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value()) << name << " should parse";
        // Only the fields a case lists are compared, so a case may check href alone.
        const auto expect = [&](const char* key, const std::string& actual) {
            if (test.contains(key)) {
                EXPECT_EQ(actual, test.at(key).get<std::string>()) << key << " of " << name;
            }
        };
        expect("href", url->href());
        expect("origin", url->origin());
        expect("protocol", url->protocol());
        expect("username", url->username());
        expect("password", url->password());
        expect("host", url->host());
        expect("hostname", url->hostname());
        // The data writes a missing port as an empty string, so a port() with no value is compared
        // as "".
        expect("port", url->port() ? std::to_string(*url->port()) : std::string());
        expect("pathname", url->pathname());
        expect("search", url->search());
        expect("hash", url->hash());
    }
    // The minimum count catches a data file that loads but holds far fewer cases than expected,
    // which would otherwise pass with little tested.
    EXPECT_GT(ran, 800);
}

// As the web-platform-tests do: the host inside "https://{input}/x".
TEST(UrlConformance, ToAscii)
{
    const json cases = load("toascii.json");
    ASSERT_TRUE(cases.is_array()) << "toascii.json missing or unreadable";
    int ran = 0;
    for (const json& test : cases) {
        if (!test.is_object()) {
            continue;
        }
        const std::string input = test.at("input").get<std::string>();
        ++ran;
        const std::optional<Url> url = Url::parse("https://" + input + "/x");
        const std::string name = json(input).dump();
        // A null output means the host is refused, so both the URL parse and domain_to_ascii on
        // the bare input must fail.
        if (test.at("output").is_null()) {
            EXPECT_FALSE(url.has_value()) << name << " should fail, gave " << url->hostname();
            EXPECT_FALSE(kv::url::domain_to_ascii(input).has_value()) << name;
            continue;
        }
        const std::string expected = test.at("output").get<std::string>();
        ASSERT_TRUE(url.has_value()) << name << " should give " << expected;
        EXPECT_EQ(url->hostname(), expected) << name;
        // A path of exactly /x confirms that the whole input was taken as the host.
        EXPECT_EQ(url->pathname(), "/x") << name;
    }
    EXPECT_GT(ran, 80);
}

} // namespace
