// The user's home and data directories.
#include "base/user_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kv {

std::optional<std::filesystem::path> home_directory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir
        || !*found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> user_data_directory()
{
    // Relative values are invalid by the XDG base directory rules and ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::filesystem::path(data);
    auto home = home_directory();
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share";
}

} // namespace kv
