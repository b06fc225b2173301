// application/x-www-form-urlencoded: parsing, serializing and first-value lookup.
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

using kv::url::FormPairs;

// expected is the whole ordered list of pairs, so order and repeated names are compared as well.
struct ParseCase {
    const char* name;
    const char* input;
    FormPairs expected;
};

// Per these cases, parsing splits on & and drops empty pieces, then splits each piece at its first
// = only. It turns + into a blank before percent-decoding, so %2B stays a plus. Malformed escapes
// are kept as they are, and the decoded bytes are read as UTF-8, with invalid bytes becoming
// U+FFFD.
TEST(FormUrlencoded, Parse)
{
    static const ParseCase cases[] = {
        {"empty input", "", {}},
        {"two pairs", "a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"plus and %20 are blanks", "a+b=c%20d", {{"a b", "c d"}}},
        {"empty sequences skipped", "&&a&&", {{"a", ""}}},
        {"empty name", "=x", {{"", "x"}}},
        {"only the first = splits", "a=b=c", {{"a", "b=c"}}},
        {"malformed escapes kept", "a=%zz%4", {{"a", "%zz%4"}}},
        {"escaped plus stays plus", "a=%2B", {{"a", "+"}}},
        {"escaped & and = are data", "k%3D=v%26w", {{"k=", "v&w"}}},
        {"UTF-8 escapes decoded", "q=%C3%A4", {{"q", "\xC3\xA4"}}},
        {"invalid UTF-8 becomes U+FFFD", "q=%FF", {{"q", "\xEF\xBF\xBD"}}},
        {"duplicates kept in order", "a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(kv::url::form_urlencoded_parse(c.input), c.expected) << c.name;
    }
}

struct SerializeCase {
    const char* name;
    FormPairs pairs;
    const char* expected;
};

// Serializing writes a blank as + and leaves only *, -, ., _ and ASCII letters and digits
// unescaped. Everything else, including ! ' ( ) ~, becomes upper-case %XX of its UTF-8 bytes.
TEST(FormUrlencoded, Serialize)
{
    static const SerializeCase cases[] = {
        {"nothing", {}, ""},
        {"blank as plus, slash escaped", {{"a b", "c/d"}}, "a+b=c%2Fd"},
        {"unreserved kept", {{"x", "*-._09AZaz"}}, "x=*-._09AZaz"},
        {"form set escapes", {{"x", "!'()~+&=%"}}, "x=%21%27%28%29%7E%2B%26%3D%25"},
        {"non-ASCII as UTF-8", {{"\xC3\xA4", "\xE2\x82\xAC"}}, "%C3%A4=%E2%82%AC"},
        {"empty name and value", {{"", ""}, {"b", ""}}, "=&b="},
    };
    for (const SerializeCase& c : cases) {
        EXPECT_EQ(kv::url::form_urlencoded_serialize(c.pairs), c.expected) << c.name;
    }
}

// The round trip holds even for text containing &, =, ?, #, +, % and blanks, and for an empty
// pair, because serializing escapes each of these.
TEST(FormUrlencoded, SerializeThenParseGivesThePairsBack)
{
    const FormPairs pairs = {{"to", "/operator?x=1&y=a b#frag"}, {"\xC3\xA4+", "%41"}, {"", ""}};
    EXPECT_EQ(kv::url::form_urlencoded_parse(kv::url::form_urlencoded_serialize(pairs)), pairs);
}

// form_first gives the first value for a name matched exactly and with case, an empty string for a
// name present with no value, and nullopt only when the name is absent.
TEST(FormUrlencoded, FirstValue)
{
    const FormPairs pairs = kv::url::form_urlencoded_parse("path=%2Fa&path=%2Fb&empty=");
    EXPECT_EQ(kv::url::form_first(pairs, "path"), "/a");
    EXPECT_EQ(kv::url::form_first(pairs, "empty"), "");
    EXPECT_EQ(kv::url::form_first(pairs, "missing"), std::nullopt);
    EXPECT_EQ(kv::url::form_first(pairs, "PATH"), std::nullopt);
}

} // namespace
