// Writing values into desktop entries (the autostart entry, the scheme
// handler entry) so that the desktop reads back exactly what was meant.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The program path as the first word of an "Exec=" value, ready to be written
// into the file: unchanged when it holds no reserved character, otherwise in
// double quotes with `"`, `` ` ``, `$` and `\` escaped by a backslash; every
// "%" doubled so it is not read as a field code; then the file's own string
// escapes (a backslash written twice, line feeds, tabs and carriage returns
// as \n, \t, \r), which the desktop undoes before it splits the line.
std::string desktop_exec_quote(std::string_view path);

// A value of type string as written in a desktop entry: backslash, line feed,
// tab and carriage return escaped.
std::string desktop_entry_escape(std::string_view value);

} // namespace kv
