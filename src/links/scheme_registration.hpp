// Registering the korvane-ops:// scheme with the desktop: a handler desktop
// entry in the user's applications directory, the desktop database, and
// xdg-mime's default for the scheme.
#pragma once

#include "app/platform.hpp"
#include "base/process_runner.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct SchemeRegistration {
    std::filesystem::path applications_dir;
    std::string file_name; // "<executable file name>-handler.desktop"
    std::string name; // the entry's Name
    std::string program; // the path the desktop starts
    std::string scheme;
    // Where xdg-mime records the user's default handlers.
    std::filesystem::path mimeapps_list;

    std::string mime_type() const { return "x-scheme-handler/" + scheme; }
};

// The registration for this process: $XDG_DATA_HOME (or ~/.local/share)
// "/applications", the executable's file name, and APPIMAGE when set as the
// program. Fails when there is no data directory.
Result<SchemeRegistration> scheme_registration_for(
    const ProcessInfo& process, const std::string& product_name, const std::string& scheme);

// The Exec value as it stands in the file: the program in double quotes with
// the Exec quoting rules ('"', '`', '$', '\' escaped, '%' as "%%"), then " %u",
// with the desktop entry's string escapes applied on top.
std::string handler_exec_value(std::string_view program);

// The seven lines of a newly written handler entry.
std::string new_handler_entry(const SchemeRegistration& registration);

// An existing entry with the MIME type added to MimeType and Exec set; other
// keys, groups and comments stay as they are. nullopt when nothing changes;
// an error when the text has no [Desktop Entry] group.
Result<std::optional<std::string>> updated_handler_entry(
    std::string_view existing, std::string_view mime_type, std::string_view exec_value);

// Writes or updates the entry (only when it changed), runs
// update-desktop-database on the directory when installed, then
// xdg-mime default. Stops at the first error. With the entry unchanged, a
// command runs only when what it records is missing: the directory's
// mimeinfo.cache listing the entry for the type, mimeapps.list naming it the
// type's default (so a start costs two file reads, not two programs).
Result<void> register_scheme(const SchemeRegistration& registration, CommandRunner& runner);

// True when `key`'s value in `group` of the desktop-style file `text` lists
// `entry`; `first_only` looks at the first item of the list only.
bool ini_list_names(std::string_view text, std::string_view group, std::string_view key, std::string_view entry,
    bool first_only);

} // namespace kv
