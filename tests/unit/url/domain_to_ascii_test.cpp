// Hosts beyond the conformance data: the mapping-table entries that the
// system's ICU data predates must give what their current mapping gives.
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

// same_as is itself converted, so the expected result comes from domain_to_ascii rather than from
// a hard-coded ACE string.
struct SameAsCase {
    const char* name;
    const char* input;
    const char* same_as; // the code points the current table maps input to
};

// The target must convert successfully first, so a case cannot pass by both sides failing alike.
// The last two cases expect the listed code points to be dropped, joining the letters on either
// side of them.
TEST(DomainToAscii, NewerTableEntriesMapLikeTheirTargets)
{
    static const SameAsCase cases[] = {
        {"capital sharp s", "\u1E9E.test", "\u00DF.test"},
        {"Cyrillic palochka", "\u04C0.test", "\u04CF.test"},
        {"first Georgian capital", "\u10A0.test", "\u2D00.test"},
        {"last Georgian capital", "\u10C5.test", "\u2D25.test"},
        {"turned capital F", "\u2132.test", "\u214E.test"},
        {"reversed capital C", "\u2183.test", "\u2184.test"},
        {"compatibility ideograph 2F868", "\U0002F868.test", "\u36FC.test"},
        {"compatibility ideograph 2F874", "\U0002F874.test", "\u5F53.test"},
        {"compatibility ideograph 2F91F", "\U0002F91F.test", "\U000243AB.test"},
        {"compatibility ideograph 2F95F", "\U0002F95F.test", "\u7AEE.test"},
        {"compatibility ideograph 2F9BF", "\U0002F9BF.test", "\u45D7.test"},
        {"Mongolian vowel separator ignored", "a\u180Eb\u00E4.test", "ab\u00E4.test"},
        {"deprecated format characters ignored", "a\u206Ab\u206F\u00E4.test", "ab\u00E4.test"},
    };
    for (const SameAsCase& c : cases) {
        const std::optional<std::string> expected = kv::url::domain_to_ascii(c.same_as);
        ASSERT_TRUE(expected.has_value()) << c.name;
        EXPECT_EQ(kv::url::domain_to_ascii(c.input), expected) << c.name;
    }
}

struct OutputCase {
    const char* name;
    const char* input;
    std::optional<std::string> expected;
};

// nullopt marks a refused conversion: empty input, input left empty once ignored code points go,
// forbidden code points before or after mapping, a joiner without the context that allows it, a
// label breaking the bidi rule, and U+FFFD. An all-ASCII xn-- label is only lower-cased, not
// checked as an encoded label.
TEST(DomainToAscii, Results)
{
    static const OutputCase cases[] = {
        {"ASCII is lower-cased only", "ExAmPle.TEST", "example.test"},
        {"ASCII ACE label kept unchecked", "XN--ZZZ.test", "xn--zzz.test"},
        {"ideographic full stop separates labels", "a\u3002b", "a.b"},
        {"fullwidth letters mapped", "\uFF21\uFF22.test", "ab.test"},
        {"empty", "", std::nullopt},
        {"only ignored code points", "\u00AD", std::nullopt},
        {"forbidden code point", "a%b.test", std::nullopt},
        {"forbidden after mapping", "a\uFF05b.test", std::nullopt},
        {"joiner without context", "a\u200Db.test", std::nullopt},
        {"bidi rule broken", "\u05D0a.test", std::nullopt},
        {"unpaired replacement character", "\uFFFD.test", std::nullopt},
    };
    for (const OutputCase& c : cases) {
        EXPECT_EQ(kv::url::domain_to_ascii(c.input), c.expected) << c.name;
    }
}

} // namespace
