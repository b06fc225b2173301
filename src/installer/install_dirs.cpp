// Private directories and file copies for installation.
#include "installer/install_dirs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv::installer {
namespace {

// Tries a fresh random name this many times when names are taken.
constexpr int max_name_attempts = 65533;

// Called by nftw for each entry; with FTW_DEPTH a directory's contents come before the directory
// itself, so remove() finds it empty, and a failing remove() returns nonzero, which stops the
// walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

} // namespace

std::string random_name_part(size_t bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    // randombytes_buf needs the library set up first; on failure the empty result makes create_in
    // give up.
    if (sodium_init() < 0)
        return {};
    std::vector<unsigned char> buffer(bytes);
    randombytes_buf(buffer.data(), buffer.size());
    std::string out;
    // Each byte becomes two hex digits, high half first, so 0x3c gives "3c".
    for (unsigned char byte : buffer) {
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

std::string file_error(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

std::optional<PrivateDir> PrivateDir::create_in(const std::string& parent)
{
    // Only a name that is already taken leads to another try; any other mkdir error ends with
    // nullopt.
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        std::string name = random_name_part(8);
        if (name.empty())
            return std::nullopt;
        std::string path = parent + "/kvops-update-" + name;
        if (mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        struct stat info {};
        // mkdir applies the umask; the directory must be private whatever it is.
        if (lstat(path.c_str(), &info) != 0 || chmod(path.c_str(), 0700) != 0) {
            // Removing the new directory here leaves nothing behind when it cannot be made
            // private.
            rmdir(path.c_str());
            return std::nullopt;
        }
        // The recorded device lets callers require the same file system as another file.
        return PrivateDir(std::move(path), info.st_dev);
    }
    return std::nullopt;
}

// Emptying the moved-from path means only one destructor removes the directory.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_device(other.m_device)
{
}

PrivateDir::~PrivateDir()
{
    // An empty path marks a moved-from object, which owns nothing.
    if (!m_path.empty())
        nftw(m_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

Result<void> copy_contents(int from_fd, int to_fd, const std::string& to_path)
{
    off_t offset = 0;
    while (true) {
        // sendfile reads from `offset`, starting at 0 and advancing it itself, so from_fd's own
        // position is ignored; it writes at to_fd's current position.
        ssize_t sent = sendfile(to_fd, from_fd, &offset, 1 << 30);
        if (sent < 0 && errno == EINTR)
            continue;
        // `offset` already counts the bytes sent, so the fallback goes on from there.
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS))
            break; // fall back to read and write below
        if (sent < 0)
            return fail(file_error("failed to write", to_path, errno));
        if (sent == 0)
            return {};
    }
    std::vector<char> buffer(1 << 20);
    while (true) {
        // pread at `offset` keeps reading independent of from_fd's file position.
        ssize_t got = pread(from_fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(std::string("failed to read the update file: ") + std::strerror(errno));
        if (got == 0)
            return {};
        // Short writes are repeated until the whole chunk is out.
        for (ssize_t done = 0; done < got;) {
            ssize_t written = write(to_fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return fail(file_error("failed to write", to_path, errno));
            done += written;
        }
        offset += got;
    }
}

} // namespace kv::installer
