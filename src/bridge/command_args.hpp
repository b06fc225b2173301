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
#include <string_view>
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

// The argument value from the JSON text the page's JSON.stringify wrote; an
// empty text is no arguments. `fault` is the page's own reason why it could
// not write JSON (a cycle, a BigInt), empty when it could. A fault or a text
// this reader cannot take (a lone UTF-16 surrogate) fails with
// "invalid args for command `{name}`: {message}"; never a silent "no arguments".
Result<nlohmann::json> parse_command_args(const std::string& command, std::string_view json_text, std::string_view fault);

// Reads `specs` from `args` in order. Errors carry the page-facing texts
// "command {name} missing required key {key}" and
// "invalid args `{key}` for command `{name}`: {detail}".
Result<CommandArgs> read_command_args(const std::string& command, std::span<const ArgSpec> specs, const nlohmann::json& args);

} // namespace kv
