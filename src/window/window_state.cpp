// Saved window geometry: the .window-state.json format and its location.
#include "window/window_state.hpp"

#include "app/config.hpp"
#include "base/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// Accepts only JSON integers within 0 to 2^32-1. Floats, negatives, strings and out-of-range
// values yield nullopt.
std::optional<uint32_t> read_u32(const Json& value)
{
    // Unsigned is tested first because nlohmann also reports unsigned numbers as
    // is_number_integer.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number <= std::numeric_limits<uint32_t>::max())
            return static_cast<uint32_t>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number >= 0 && number <= std::numeric_limits<uint32_t>::max())
            return static_cast<uint32_t>(number);
    }
    return std::nullopt;
}

// Accepts only JSON integers within the int32 range, either as stored unsigned or as stored
// signed.
std::optional<int32_t> read_i32(const Json& value)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        // The cast of the int32 maximum keeps the comparison unsigned, so it needs no sign
        // handling.
        if (number <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return static_cast<int32_t>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(number);
    }
    return std::nullopt;
}

// Writes out only on success. A missing key or a value that read rejects leaves out untouched and
// returns false.
template<class T, class Read>
bool read_key(const Json& object, const char* key, T& out, Read read)
{
    auto it = object.find(key);
    if (it == object.end())
        return false;
    // read is one of the read_* helpers and returns an optional.
    auto value = read(*it);
    if (!value)
        return false;
    out = *value;
    return true;
}

// Only a real JSON boolean counts; 0, 1 and "true" are rejected.
std::optional<bool> read_bool(const Json& value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

// Turns one JSON value into an entry, or nullopt when it is not an object or any of the ten keys
// is missing or invalid.
std::optional<WindowStateEntry> read_entry(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    WindowStateEntry entry;
    // The && chain stops at the first failing key, so the entry may be half-filled when complete
    // is false. It is then discarded.
    bool complete = read_key(object, "width", entry.width, read_u32)
        && read_key(object, "height", entry.height, read_u32)
        && read_key(object, "x", entry.x, read_i32)
        && read_key(object, "y", entry.y, read_i32)
        && read_key(object, "prev_x", entry.prev_x, read_i32)
        && read_key(object, "prev_y", entry.prev_y, read_i32)
        && read_key(object, "maximized", entry.maximized, read_bool)
        && read_key(object, "visible", entry.visible, read_bool)
        && read_key(object, "decorated", entry.decorated, read_bool)
        && read_key(object, "fullscreen", entry.fullscreen, read_bool);
    if (!complete)
        return std::nullopt;
    return entry;
}

} // namespace

// The output is readable by parse_window_states.
std::string serialize_window_states(const WindowStates& states)
{
    // ordered_json keeps insertion order, so keys appear in the order written below. Labels follow
    // the std::map's sorted order.
    Json root = Json::object();
    for (auto const& [label, entry] : states) {
        Json object = Json::object();
        object["width"] = entry.width;
        object["height"] = entry.height;
        object["x"] = entry.x;
        object["y"] = entry.y;
        object["prev_x"] = entry.prev_x;
        object["prev_y"] = entry.prev_y;
        object["maximized"] = entry.maximized;
        object["visible"] = entry.visible;
        object["decorated"] = entry.decorated;
        object["fullscreen"] = entry.fullscreen;
        // A label is assigned at most once here because the map's keys are unique.
        root[label] = std::move(object);
    }
    // Labels come from our own windows; replace rather than throw should one
    // ever carry invalid UTF-8.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Parse errors are reported as a discarded value rather than an exception, because the third
// argument is false.
WindowStates parse_window_states(std::string_view text)
{
    Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return {};
    WindowStates states;
    for (auto const& [label, value] : root.items()) {
        auto entry = read_entry(value);
        // One bad entry empties the whole result, not just that label.
        if (!entry)
            return {};
        states[label] = *entry;
    }
    return states;
}

// Builds the state file path from the config directory, the built-in identifier and the file name.
std::optional<std::filesystem::path> window_state_path()
{
    std::filesystem::path config;
    // A relative value is invalid by the XDG base directory rules.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') {
        config = value;
    } else {
        auto home = home_directory();
        if (!home)
            return std::nullopt;
        config = *home / ".config";
    }
    return config / builtin_config().identifier / window_state_file_name;
}

// Returns an empty map both for a file that cannot be opened and for content that does not parse.
WindowStates load_window_states(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream content;
    // The whole file is read into memory before parsing.
    content << file.rdbuf();
    // Any stream state other than good or end of file discards what was read.
    if (!file.good() && !file.eof())
        return {};
    return parse_window_states(content.str());
}

} // namespace kv
