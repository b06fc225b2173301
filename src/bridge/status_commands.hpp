// The texts of the status command: the tray's status line and tooltip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

// "Online · alles abgeglichen", "Online · gleicht {n} Änderungen ab",
// "Offline" or "Offline · {n} Änderungen warten".
std::string status_line(bool online, uint32_t pending);

// "Korvane Ops · " with "{unread} neu · " when unread is given and not 0,
// followed by the status line.
std::string status_tooltip(const std::string& line, std::optional<uint32_t> unread);

} // namespace kv
