// Reading the argument object of a page command: keys in the order of the
// command's table, the first fault ends the call.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kv {

enum class ArgType { Boolean, U32, String };
enum class ArgPresence { Required, Optional };

struct ArgSpec {
    const char* key;
    ArgType type;
    ArgPresence presence;
};

// The arguments a command was given; an optional key that was missing or
// null is absent.
class CommandArgs {
public:
    using Value = std::variant<bool, uint32_t, std::string>;

    std::optional<bool> boolean(const std::string& key) const;
    std::optional<uint32_t> u32(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    void set(const std::string& key, Value value) { m_values[key] = std::move(value); }

private:
    std::map<std::string, Value> m_values;
};

// Reads `specs` from `args` in order. Errors carry the page-facing texts
// "command {name} missing required key {key}" and
// "invalid args `{key}` for command `{name}`: {detail}".
Result<CommandArgs> read_command_args(const std::string& command, std::span<const ArgSpec> specs, const nlohmann::json& args);

} // namespace kv
