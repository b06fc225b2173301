// The languages text fields are spell-checked in.
#include "page/spell_languages.hpp"

#include <algorithm>

namespace kv {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; nothing for C and POSIX locales.
std::string language_of(std::string_view locale)
{
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    return std::string(locale);
}

} // namespace

std::vector<std::string> spell_languages(std::string_view language_list, std::string_view lang)
{
    std::vector<std::string> languages;
    auto add = [&](std::string_view locale) {
        std::string language = language_of(locale);
        if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.push_back(std::move(language));
    };
    // LANGUAGE counts only together with a real locale, as in gettext.
    if (!language_of(lang).empty()) {
        for (size_t start = 0; start <= language_list.size();) {
            size_t end = language_list.find(':', start);
            if (end == std::string_view::npos)
                end = language_list.size();
            add(language_list.substr(start, end - start));
            start = end + 1;
        }
    }
    add(lang);
    if (languages.empty())
        languages.emplace_back(fallback_spell_language);
    return languages;
}

} // namespace kv
