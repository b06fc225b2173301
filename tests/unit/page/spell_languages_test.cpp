// Spell-checking languages from the locale environment.
#include "page/spell_languages.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Entries of the colon-separated LANGUAGE list come first, then LANG with its codeset and modifier
// stripped. Empty and repeated entries are dropped. A C, POSIX or empty LANG yields only de_DE and
// ignores LANGUAGE.
TEST(SpellLanguages, FromTheLocaleFallingBackToGerman)
{
    using List = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* language;
        const char* lang;
        List expected;
    } const cases[] = {
        { "LANG alone", "", "de_DE.UTF-8", { "de_DE" } },
        { "modifier dropped", "", "de_AT.UTF-8@euro", { "de_AT" } },
        { "LANGUAGE list first, then LANG", "en_GB:de", "de_DE.UTF-8", { "en_GB", "de", "de_DE" } },
        { "doubles and empty entries skipped", "fr_FR::fr_FR", "fr_FR.UTF-8", { "fr_FR" } },
        { "LANGUAGE ignored under the C locale", "en_US", "C.UTF-8", { "de_DE" } },
        { "C locale", "", "C", { "de_DE" } },
        { "POSIX locale", "", "POSIX", { "de_DE" } },
        { "nothing set", "", "", { "de_DE" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(spell_languages(c.language, c.lang), c.expected) << c.name;
}

} // namespace
} // namespace kv
