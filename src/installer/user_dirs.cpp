// Updater directories from XDG_CACHE_HOME, HOME and TMPDIR.
#include "installer/user_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kv::installer {
namespace {

// HOME wins unless empty; then the password database entry; "/" as a last resort.
std::string home_dir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

} // namespace

std::string user_cache_dir()
{
    // A relative XDG_CACHE_HOME is ignored; with HOME=/home/u the result is "/home/u/.cache".
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    return home_dir() + "/.cache";
}

std::string system_temp_dir()
{
    // Any non-empty TMPDIR is returned as it is.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        return tmp;
    return "/tmp";
}

// For example "/home/u/.cache/org.korvane.ops/updates".
std::string update_download_dir() { return user_cache_dir() + "/org.korvane.ops/updates"; }

} // namespace kv::installer
