// Renaming a finished download into place.
#include "downloads/place_file.hpp"

#include "downloads/file_name.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kv {
namespace {

    // 0, or the errno of a rename that must not replace its target. File systems
    // without RENAME_NOREPLACE get link and unlink, which cannot replace either.
    int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno;
        ::unlink(from.c_str());
        return 0;
    }

} // namespace

Result<std::filesystem::path> place_download(
    const std::filesystem::path& temporary, const std::filesystem::path& directory, std::string_view safe_name)
{
    // Enough for any real folder; a bound so that a broken file system cannot
    // keep the loop going.
    constexpr unsigned attempts = 10000;
    for (unsigned number = 0; number < attempts; ++number) {
        std::filesystem::path target = directory / numbered_download_name(safe_name, number);
        int error = rename_no_replace(temporary, target);
        if (error == 0)
            return target;
        if (error != EEXIST)
            return fail("failed to move the download to " + target.string() + ": " + std::strerror(error));
    }
    return fail("no free name for " + std::string(safe_name) + " in " + directory.string());
}

} // namespace kv
