// libFuzzer target for the desktop-entry code of the scheme registration:
// updating an entry already on disk (any text can be there) and writing the
// program path (from APPIMAGE or /proc) into Exec. An update must apply once
// and then be a no-op; a written path must read back, through the entry's
// string escapes and the Exec quoting rules, as exactly that one argument.
#include "base/desktop_entry.hpp"
#include "links/scheme_registration.hpp"
#include "fuzz_check.hpp"

#include <optional>
#include <vector>

namespace {

using kv::fuzz::check;

constexpr std::string_view mime_type = "x-scheme-handler/korvane-ops";

// The reading side, after the desktop entry format: string escapes first.
std::optional<std::string> unescape_string(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            if (value[i] == '\n' || value[i] == '\r')
                return std::nullopt; // a raw line break would end the value
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// Then the Exec rules: blank-separated arguments, double quotes with four
// escapable characters, reserved characters only inside quotes, "%%" for "%".
std::optional<std::vector<std::string>> split_exec(std::string_view line)
{
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    constexpr std::string_view escapable = "\"`$\\";
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size())
                    return std::nullopt;
                if (line[i] == '"')
                    break;
                if (line[i] == '\\') {
                    if (i + 1 == line.size() || escapable.find(line[i + 1]) == std::string_view::npos)
                        return std::nullopt;
                    ++i;
                }
                arg += line[i];
            }
            ++i;
            if (i < line.size() && line[i] != ' ')
                return std::nullopt;
        } else {
            for (; i < line.size() && line[i] != ' '; ++i) {
                if (reserved.find(line[i]) != std::string_view::npos)
                    return std::nullopt;
                arg += line[i];
            }
        }
        std::string expanded;
        for (size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] == '%' && arg.substr(k, 2) == "%%")
                ++k;
            else if (arg[k] == '%' && arg != "%u")
                return std::nullopt;
            expanded += arg[k];
        }
        args.push_back(std::move(expanded));
    }
    return args;
}

std::optional<std::vector<std::string>> read_exec(std::string_view written)
{
    auto line = unescape_string(written);
    if (!line)
        return std::nullopt;
    return split_exec(*line);
}

void check_update(std::string_view existing, const std::string& exec_value)
{
    auto updated = kv::updated_handler_entry(existing, mime_type, exec_value);
    if (!updated || !*updated)
        return;
    auto again = kv::updated_handler_entry(**updated, mime_type, exec_value);
    check(again.has_value(), "an updated entry is still a desktop entry");
    check(!again->has_value(), "updating an updated entry changes nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input = kv::fuzz::as_text(data, size);
    const std::string standard_exec = kv::handler_exec_value("/opt/Korvane Ops/korvane-ops");
    check_update(input, standard_exec);

    // A file path holds no NUL and is never empty.
    if (input.empty() || input.find('\0') != std::string_view::npos)
        return 0;
    const std::string program(input);
    auto quoted = read_exec(kv::desktop_exec_quote(program));
    check(quoted.has_value(), "a quoted program path is a valid Exec value");
    check(*quoted == std::vector<std::string> { program }, "a quoted program path reads back as itself");

    const std::string handler_exec = kv::handler_exec_value(program);
    auto handler = read_exec(handler_exec);
    check(handler.has_value(), "the handler's Exec value is valid");
    check(*handler == (std::vector<std::string> { program, "%u" }), "the handler's Exec reads back as path and %u");
    check_update(input, handler_exec);
    return 0;
}
