// The languages text fields are spell-checked in: the user's locale, as
// the environment names it, falling back to German.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view fallback_spell_language = "de_DE";

// From LANGUAGE (a colon-separated list, first choice first) and else LANG
// ("de_DE.UTF-8@euro" gives "de_DE"); "C" and "POSIX" name no language.
// Dictionary names keep the country when given ("de_DE", "en"), without
// doubles, in order.
std::vector<std::string> spell_languages(std::string_view language_list, std::string_view lang);

} // namespace kv
