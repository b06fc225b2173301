// Spell checking in text fields, in the languages of the user's locale.
#include "platform/web/spell_check.hpp"

#include "page/spell_languages.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace kv::platform {

void enable_spell_checking(WebKitWebContext* context)
{
    const char* language = std::getenv("LANGUAGE");
    const char* lang = std::getenv("LANG");
    std::vector<std::string> languages = spell_languages(language ? language : "", lang ? lang : "");
    std::vector<const char*> names;
    for (auto const& name : languages)
        names.push_back(name.c_str());
    names.push_back(nullptr);
    // Languages without an installed dictionary are left out by the engine.
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

} // namespace kv::platform
