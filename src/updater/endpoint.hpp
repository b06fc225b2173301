// Placeholders in update endpoint URLs.
#pragma once

#include <string>
#include <string_view>

namespace kv::updater {

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}},
// first their percent-encoded forms, then the plain ones. The version has
// control characters, "+" and non-ASCII bytes percent-encoded; an empty
// bundle type (no mark) reads "unknown".
std::string replace_placeholders(std::string_view endpoint, std::string_view current_version, std::string_view bundle_type);

} // namespace kv::updater
