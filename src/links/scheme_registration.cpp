// The scheme-handler desktop entry and the desktop commands that make it the
// scheme's default handler.
#include "links/scheme_registration.hpp"

#include "base/atomic_file.hpp"
#include "base/desktop_entry.hpp"
#include "base/user_dirs.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace kv {
namespace {

constexpr std::string_view entry_group = "[Desktop Entry]";

// Only spaces and tabs count as blanks here.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only a "[" in the first column starts a group.
bool is_group_header(std::string_view line) { return line.starts_with('['); }

// The key of a "Key=Value" line, or nullopt for blank lines and comments.
std::optional<std::string_view> key_of(std::string_view line)
{
    // Only a "#" in the first column marks a comment; a line without "=" has no key either.
    if (trim(line).empty() || line.starts_with('#'))
        return std::nullopt;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(0, equals));
}

// Callers pass only lines whose key was found, so "=" is present.
std::string_view value_of(std::string_view line) { return trim(line.substr(line.find('=') + 1)); }

// A final line break adds no empty line: "a\nb\n" gives {"a","b"}, while "a\n\nb" keeps the blank
// middle line.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Items of a ";" list are trimmed before comparing: "text/plain; x-scheme-handler/k;" contains
// "x-scheme-handler/k".
bool list_contains(std::string_view list, std::string_view item)
{
    while (!list.empty()) {
        size_t end = list.find(';');
        if (trim(list.substr(0, end)) == item)
            return true;
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

Result<std::string> read_file(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes unchanged; a missing file and a read error both fail.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return fail("cannot read " + path.string());
    return content.str();
}

} // namespace

Result<SchemeRegistration> scheme_registration_for(
    const ProcessInfo& process, const std::string& product_name, const std::string& scheme)
{
    auto data_dir = user_data_directory();
    if (!data_dir)
        return fail("no user data directory");

    // For example "/opt/kv/kvops" gives "kvops-handler.desktop" as the entry's file name.
    std::string executable_name = std::filesystem::path(process.executable).filename().string();
    if (executable_name.empty())
        return fail("the running executable has no file name");
    SchemeRegistration registration;
    registration.applications_dir = *data_dir / "applications";
    // Without a config directory mimeapps_list stays empty, which file_lists treats as not listing
    // the entry, so xdg-mime runs on every registration.
    if (auto config_dir = user_config_directory())
        registration.mimeapps_list = *config_dir / "mimeapps.list";
    registration.file_name = executable_name + "-handler.desktop";
    registration.name = product_name.empty() ? executable_name : product_name;
    // A non-empty AppImage path is preferred over the running executable, so the entry launches
    // that file.
    registration.program = process.appimage && !process.appimage->empty() ? *process.appimage : process.executable;
    registration.scheme = scheme;
    return registration;
}

// Unlike desktop_exec_quote, the handler entry always puts the program in
// double quotes.
std::string handler_exec_value(std::string_view program)
{
    std::string quoted = "\"";
    for (char c : program) {
        // Inside double quotes these four characters take a backslash, and "%" is doubled so it is
        // not read as a field code; %u receives the link. /o/a$b becomes "/o/a\$b" %u before the
        // string escapes.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += "\" %u";
    // The desktop undoes the string escapes before it splits the command line;
    // they also keep a line break in the path from starting a new key.
    return desktop_entry_escape(quoted);
}

std::string new_handler_entry(const SchemeRegistration& registration)
{
    // NoDisplay keeps the entry out of application menus; it exists only to handle the scheme.
    return std::string(entry_group) + "\n"
        + "Type=Application\n"
        + "Name=" + desktop_entry_escape(registration.name) + "\n"
        + "Exec=" + handler_exec_value(registration.program) + "\n"
        + "Terminal=false\n"
        + "MimeType=" + registration.mime_type() + "\n"
        + "NoDisplay=true\n";
}

Result<std::optional<std::string>> updated_handler_entry(
    std::string_view existing, std::string_view mime_type, std::string_view exec_value)
{
    std::vector<std::string> lines = split_lines(existing);
    // group stays lines.size() when no line, once trimmed, equals "[Desktop Entry]".
    size_t group = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]) == entry_group) {
            group = i;
            break;
        }
    }
    if (group == lines.size())
        return fail("not a desktop entry: no [Desktop Entry] group");

    std::optional<size_t> mime_line;
    std::optional<size_t> exec_line;
    size_t last_key_line = group;
    // Only the first [Desktop Entry] group is scanned, up to the next header; the first MimeType
    // and Exec keys are kept, and last_key_line marks where new keys go so they stay inside the
    // group, before trailing blanks or comments.
    for (size_t i = group + 1; i < lines.size() && !is_group_header(lines[i]); ++i) {
        auto key = key_of(lines[i]);
        if (!key)
            continue;
        last_key_line = i;
        if (*key == "MimeType" && !mime_line)
            mime_line = i;
        else if (*key == "Exec" && !exec_line)
            exec_line = i;
    }

    bool changed = false;
    std::vector<std::string> added;
    if (!mime_line) {
        added.push_back("MimeType=" + std::string(mime_type) + ";");
        changed = true;
    } else if (std::string_view list = value_of(lines[*mime_line]); !list_contains(list, mime_type)) {
        // An existing list gains the type at its end: "text/plain" becomes
        // "text/plain;x-scheme-handler/k;".
        std::string value(list);
        if (!value.empty() && !value.ends_with(';'))
            value += ';';
        lines[*mime_line] = "MimeType=" + value + std::string(mime_type) + ";";
        changed = true;
    }
    if (!exec_line) {
        added.push_back("Exec=" + std::string(exec_value));
        changed = true;
    } else if (value_of(lines[*exec_line]) != exec_value) {
        // The existing value is compared after trimming, so only a real change to the command
        // rewrites the line.
        lines[*exec_line] = "Exec=" + std::string(exec_value);
        changed = true;
    }
    // An empty optional means the file already registers this handler and need not be written.
    if (!changed)
        return std::optional<std::string>();

    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_key_line + 1), added.begin(), added.end());
    std::string out;
    // Every line, the last included, is written back ending in "\n".
    for (auto const& line : lines)
        out += line + "\n";
    return std::optional<std::string>(std::move(out));
}

// The comparison is exact, without trimming: "key=" must start the line and items must match entry
// byte for byte; only the first line of key found in the group is examined. With
// "x=a.desktop;b.desktop;", entry "b.desktop" is found unless first_only, which checks only the
// first item, the default in mimeapps.list.
bool ini_list_names(std::string_view text, std::string_view group, std::string_view key, std::string_view entry,
    bool first_only)
{
    bool in_group = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (line.starts_with('[')) {
            in_group = line == "[" + std::string(group) + "]";
            continue;
        }
        if (!in_group || !line.starts_with(key) || line.substr(key.size(), 1) != "=")
            continue;
        std::string_view items = line.substr(key.size() + 1);
        while (!items.empty()) {
            size_t semicolon = items.find(';');
            if (items.substr(0, semicolon) == entry)
                return true;
            if (first_only || semicolon == std::string_view::npos)
                return false;
            items.remove_prefix(semicolon + 1);
        }
        return false;
    }
    return false;
}

namespace {

bool file_lists(const std::filesystem::path& path, std::string_view group, std::string_view key,
    std::string_view entry, bool first_only)
{
    // An empty path, or a file that cannot be read, counts as not listing the entry, so the
    // command runs.
    if (path.empty())
        return false;
    auto text = read_file(path);
    return text && ini_list_names(*text, group, key, entry, first_only);
}

} // namespace

Result<void> register_scheme(const SchemeRegistration& registration, CommandRunner& runner)
{
    std::error_code error;
    // create_directories succeeds when the directory already exists.
    std::filesystem::create_directories(registration.applications_dir, error);
    if (error)
        return fail("cannot create " + registration.applications_dir.string() + ": " + error.message());

    const std::filesystem::path path = registration.applications_dir / registration.file_name;
    bool written = true;
    if (std::filesystem::exists(path, error)) {
        KV_ASSIGN_OR_RETURN(std::string existing, read_file(path));
        KV_ASSIGN_OR_RETURN(std::optional<std::string> updated,
            updated_handler_entry(existing, registration.mime_type(), handler_exec_value(registration.program)));
        if (updated)
            KV_TRY(write_file_atomically(path, *updated));
        // written is false only when an existing entry needed no change.
        written = updated.has_value();
    } else {
        KV_TRY(write_file_atomically(path, new_handler_entry(registration)));
    }

    // The cache is rebuilt only when the tool is installed and the entry changed or mimeinfo.cache
    // does not yet name it, so an unchanged registration starts no command; the entry is written
    // first so the rebuild sees it.
    if (runner.is_installed("update-desktop-database")
        && (written
            || !file_lists(registration.applications_dir / "mimeinfo.cache", "MIME Cache", registration.mime_type(),
                registration.file_name, false)))
        KV_TRY(runner.run({ "update-desktop-database", registration.applications_dir.string() }));
    // xdg-mime runs when the entry changed or mimeapps.list does not name it first for the
    // scheme's type.
    if (written
        || !file_lists(registration.mimeapps_list, "Default Applications", registration.mime_type(),
            registration.file_name, true))
        KV_TRY(runner.run({ "xdg-mime", "default", registration.file_name, registration.mime_type() }));
    return {};
}

} // namespace kv
