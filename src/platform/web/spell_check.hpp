// Spell checking in text fields, in the languages of the user's locale.
#pragma once

#include <webkit2/webkit2.h>

namespace kv::platform {

void enable_spell_checking(WebKitWebContext* context);

} // namespace kv::platform
