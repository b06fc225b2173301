// Writing files so that a crash or a full disk never leaves a half-written one.
#include "base/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace kv {
namespace {

tl::unexpected<Error> system_error(const std::string& what, const std::filesystem::path& path, int error)
{
    // The message reads like "failed to write /d/cfg.json: No space left on device".
    return fail(what + " " + path.string() + ": " + std::strerror(error));
}

} // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode)
{
    std::error_code ec;
    std::filesystem::path directory = path.parent_path();
    if (!directory.empty()) {
        std::filesystem::create_directories(directory, ec);
        if (ec)
            return fail("failed to create " + directory.string() + ": " + ec.message());
    }
    // The hidden temporary sits in the target's own directory, so the rename stays on one
    // filesystem; for "/d/cfg.json", mkstemp fills in "/d/.cfg.json.XXXXXX".
    std::string temp = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return system_error("failed to create a temporary file for", path, errno);
    // errno is saved first because close and unlink may overwrite it; the temporary is then
    // removed so a failure leaves no stray file.
    auto abandon = [&](const std::string& what) {
        int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return system_error(what, path, error);
    };
    // write may accept fewer bytes than asked, so the loop resumes at the offset; EINTR retries
    // the same chunk.
    for (size_t written = 0; written < content.size();) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("failed to write");
        }
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file as 0600, so the requested mode is set before the file appears under
    // the real name.
    if (::fchmod(fd, mode) != 0)
        return abandon("failed to set the mode of");
    // The data must be on disk before the rename, or a crash could leave the real name with empty
    // content.
    if (::fsync(fd) != 0)
        return abandon("failed to flush");
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return system_error("failed to close", path, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return system_error("failed to replace", path, error);
    }
    // Make the rename itself durable.
    int dir_fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that will not open is ignored, since the file is already replaced.
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

} // namespace kv
