// RFC 3339 date-time check for the manifest's publication date.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::updater {

// Nullopt when `text` is an RFC 3339 date-time ("2024-05-01T12:30:00Z",
// "2024-05-01T12:30:00.5+02:00"); otherwise the reason it is not.
std::optional<std::string> rfc3339_problem(std::string_view text);

} // namespace kv::updater
