// Reading the argument object of a page command.
#include "bridge/command_args.hpp"

#include <limits>

namespace kv {
namespace {

// Builds the type part of an "invalid type" message. Scalars carry their JSON text: true gives
// "boolean `true`", and a string is dumped with its quotes, as in string "x". Arrays and objects
// name only their kind, so a large value never ends up in the message.
std::string type_name(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return "an unexpected value";
    }
}

// Checks one present, non-null value against the spec's type and wraps it in the variant. No
// conversion between types takes place, so the string "5" fails for U32 and true fails for String.
Result<CommandArgs::Value> read_value(const nlohmann::json& value, ArgType type)
{
    switch (type) {
    case ArgType::Boolean:
        if (value.is_boolean())
            return CommandArgs::Value(value.get<bool>());
        return fail("invalid type: " + type_name(value) + ", expected a boolean");
    case ArgType::String:
        if (value.is_string())
            return CommandArgs::Value(value.get<std::string>());
        return fail("invalid type: " + type_name(value) + ", expected a string");
    case ArgType::U32:
        // A non-negative integer passes the sign test whether it is stored signed or unsigned.
        // 4294967296 passes the test but fails the range check and is rejected as an invalid
        // value, not an invalid type.
        if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
            uint64_t number = value.get<uint64_t>();
            if (number <= std::numeric_limits<uint32_t>::max())
                return CommandArgs::Value(static_cast<uint32_t>(number));
            return fail("invalid value: integer `" + value.dump() + "`, expected u32");
        }
        // Only negative integers reach this line: -1 gives "invalid value: integer `-1`, expected
        // u32". A float such as 1.5 falls through to the type error instead.
        if (value.is_number_integer())
            return fail("invalid value: integer `" + value.dump() + "`, expected u32");
        return fail("invalid type: " + type_name(value) + ", expected u32");
    }
    // Reached only when `type` holds a value outside the enum's three names.
    return fail("unknown argument type");
}

} // namespace

// Gives an empty optional both for an absent key and for a key stored as another alternative.
// Since read_command_args stores each key under its spec's type, asking for the wrong type also
// yields nullopt.
std::optional<bool> CommandArgs::boolean(const std::string& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<bool>(it->second))
        return std::nullopt;
    return std::get<bool>(it->second);
}

std::optional<uint32_t> CommandArgs::u32(const std::string& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<uint32_t>(it->second))
        return std::nullopt;
    return std::get<uint32_t>(it->second);
}

std::optional<std::string> CommandArgs::string(const std::string& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<std::string>(it->second))
        return std::nullopt;
    return std::get<std::string>(it->second);
}

// The page's fault is checked first, so it wins even when text is present. Empty text gives a JSON
// null, which read_command_args treats as having no keys, so any required key then fails as
// missing.
Result<nlohmann::json> parse_command_args(const std::string& command, std::string_view json_text, std::string_view fault)
{
    auto invalid = [&](std::string_view message) {
        return fail("invalid args for command `" + command + "`: " + std::string(message));
    };
    if (!fault.empty())
        return invalid(fault);
    if (json_text.empty())
        return nlohmann::json();
    try {
        return nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::parse_error& error) {
        // The reader's own description, without its "[json.exception...] " tag.
        std::string_view message = error.what();
        if (auto tag_end = message.find("] "); message.starts_with("[json.exception") && tag_end != message.npos)
            message.remove_prefix(tag_end + 2);
        return invalid(message);
    }
}

// Walks the specs in table order and returns at the first failure. Keys that no spec names are
// ignored. A non-object `args`, such as an array or a number, supplies no keys at all.
Result<CommandArgs> read_command_args(const std::string& command, std::span<const ArgSpec> specs, const nlohmann::json& args)
{
    CommandArgs result;
    for (auto const& spec : specs) {
        const nlohmann::json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(spec.key);
            if (it != args.end())
                value = &*it;
        }
        // A key sent as null counts as missing: it is absent when optional and fails when
        // required. With status_args, {"online":true} fails with "command desktop_status missing
        // required key pending".
        bool missing = !value || value->is_null();
        if (missing) {
            if (spec.presence == ArgPresence::Required)
                return fail("command " + command + " missing required key " + spec.key);
            continue;
        }
        auto read = read_value(*value, spec.type);
        if (!read)
            return fail("invalid args `" + std::string(spec.key) + "` for command `" + command + "`: " + read.error().message);
        result.set(spec.key, std::move(*read));
    }
    return result;
}

} // namespace kv
