// Exec quoting and string escaping of desktop entry values.
#include "base/desktop_entry.hpp"

namespace kv {
namespace {

// Characters that force an Exec argument into double quotes.
constexpr std::string_view reserved_characters = " \t\n\"'\\><~|&;$*?#()`";
// Characters that stay special inside the double quotes.
constexpr std::string_view escaped_in_quotes = "\"`$\\";

} // namespace

std::string desktop_entry_escape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string desktop_exec_quote(std::string_view path)
{
    bool needs_quotes = path.find_first_of(reserved_characters) != std::string_view::npos;
    std::string argument;
    if (needs_quotes)
        argument += '"';
    for (char c : path) {
        if (needs_quotes && escaped_in_quotes.find(c) != std::string_view::npos)
            argument += '\\';
        if (c == '%')
            argument += '%';
        argument += c;
    }
    if (needs_quotes)
        argument += '"';
    return desktop_entry_escape(argument);
}

} // namespace kv
