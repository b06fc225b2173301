// Saved window geometry: the entry kept per window label, the
// .window-state.json format, and where that file lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr const char* window_state_file_name = ".window-state.json";

// Sizes and positions in physical pixels.
struct WindowStateEntry {
    uint32_t width = 0; // inner
    uint32_t height = 0; // inner
    int32_t x = 0; // outer left edge
    int32_t y = 0; // outer top edge
    int32_t prev_x = 0; // x before the last recorded move
    int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowStateEntry&) const = default;
};

// Entries by window label.
using WindowStates = std::map<std::string, WindowStateEntry>;

// The file content: two-space indentation, keys in the order of the entry's
// members, no line end after the closing brace.
std::string serialize_window_states(const WindowStates& states);

// Strict: every entry must carry all ten keys with values of the right JSON
// type and range (other keys are skipped). Anything else yields no entries
// at all, so a damaged file never half-applies.
WindowStates parse_window_states(std::string_view text);

// $XDG_CONFIG_HOME/org.korvane.ops/.window-state.json, with ~/.config when
// the variable is unset; nullopt when no home directory is known.
std::optional<std::filesystem::path> window_state_path();

// Reads and parses the file; a missing or unreadable file gives no entries.
WindowStates load_window_states(const std::filesystem::path& path);

} // namespace kv
