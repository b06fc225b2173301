// The user's home, data and config directories.
#include "base/user_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kv {

std::optional<std::filesystem::path> home_directory()
{
    // An empty HOME counts as unset and falls through to the user database.
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, so a 16384-byte buffer is used instead.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A lookup error, no entry for the user, or an empty home field all give nullopt.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir
        || !*found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

namespace {

std::optional<std::filesystem::path> xdg_directory(const char* variable, const char* below_home)
{
    // Relative values are invalid by the XDG base directory rules and ignored.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return std::filesystem::path(value);
    auto home = home_directory();
    if (!home)
        return std::nullopt;
    // For example, with XDG_DATA_HOME unset and the home at /home/u, the result is
    // /home/u/.local/share.
    return *home / below_home;
}

} // namespace

std::optional<std::filesystem::path> user_data_directory() { return xdg_directory("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> user_config_directory() { return xdg_directory("XDG_CONFIG_HOME", ".config"); }

} // namespace kv
