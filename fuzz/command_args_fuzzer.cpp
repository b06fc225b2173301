// libFuzzer target for the bridge argument reader: the input is the JSON a
// page passes with a command. It is read against argument tables of every
// shape the commands use. A read that succeeds must hand out exactly the
// page's values with the declared types; a refusal carries one of the two
// page-facing error forms.
#include "bridge/command_args.hpp"
#include "fuzz_check.hpp"

#include <array>
#include <span>

namespace {

using kv::ArgPresence;
using kv::ArgSpec;
using kv::ArgType;
using kv::fuzz::check;
using Json = nlohmann::json;

struct Command {
    const char* name;
    std::span<const ArgSpec> specs;
};

constexpr ArgSpec status_shape[] = {
    { "online", ArgType::Boolean, ArgPresence::Required },
    { "pending", ArgType::U32, ArgPresence::Required },
    { "unread", ArgType::U32, ArgPresence::Optional },
};
constexpr ArgSpec notify_shape[] = {
    { "title", ArgType::String, ArgPresence::Required },
    { "body", ArgType::String, ArgPresence::Required },
    { "url", ArgType::String, ArgPresence::Optional },
};
constexpr ArgSpec settings_shape[] = {
    { "closeAction", ArgType::String, ArgPresence::Optional },
    { "autostart", ArgType::Boolean, ArgPresence::Optional },
};
constexpr std::array commands {
    Command { "desktop_status", status_shape },
    Command { "desktop_notify", notify_shape },
    Command { "desktop_settings_set", settings_shape },
    Command { "desktop_info", {} },
};

void check_value(const kv::CommandArgs& args, const ArgSpec& spec, const Json& value)
{
    switch (spec.type) {
    case ArgType::Boolean:
        check(args.boolean(spec.key) == value.get<bool>(), "a boolean argument is the page's value");
        break;
    case ArgType::U32:
        check(value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<uint64_t>() <= UINT32_MAX,
            "only integers 0 to 2^32-1 are read as u32");
        check(args.u32(spec.key) == value.get<uint32_t>(), "a u32 argument is the page's value");
        break;
    case ArgType::String:
        check(args.string(spec.key) == value.get<std::string>(), "a string argument is the page's value");
        break;
    }
}

void check_read(const Command& command, const Json& json)
{
    auto args = kv::read_command_args(command.name, command.specs, json);
    if (!args) {
        const std::string& message = args.error().message;
        check(message.starts_with(std::string("command ") + command.name + " missing required key ")
                || message.starts_with("invalid args `"),
            "a refusal has one of the two page-facing forms");
        return;
    }
    for (const ArgSpec& spec : command.specs) {
        const Json* value = nullptr;
        if (json.is_object()) {
            if (auto it = json.find(spec.key); it != json.end() && !it->is_null())
                value = &*it;
        }
        if (!value) {
            check(spec.presence == ArgPresence::Optional, "a required key is never absent after a good read");
            check(!args->boolean(spec.key) && !args->u32(spec.key) && !args->string(spec.key),
                "a missing key reads as absent");
            continue;
        }
        check_value(*args, spec, *value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json json = Json::parse(kv::fuzz::as_text(data, size), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        return 0;
    for (const Command& command : commands)
        check_read(command, json);
    return 0;
}
