// Private update files: created exclusively, written fully, removed when dropped.
#include "updater/downloaded_file.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kv::updater {
namespace {

// Every update file made here starts with this prefix, and remove_stale_downloads uses the same
// prefix to find leftovers, so the two always agree on which files belong to the updater.
constexpr std::string_view file_prefix = "update-";

// Each random byte becomes two lowercase hex digits, high nibble first; create asks for 8 bytes,
// so every name gets a 16-character suffix such as "update-" followed by 16 hex digits.
std::string random_hex(size_t bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    unsigned char buffer[16];
    randombytes_buf(buffer, bytes);
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += hex[buffer[i] >> 4];
        out += hex[buffer[i] & 0xF];
    }
    return out;
}

tl::unexpected<Error> errno_error(const std::string& what, int error)
{
    return fail(what + ": " + std::strerror(error));
}

struct OwnDir {
    int fd = -1; // the caller's to close
    // Only the permission bits are kept (st_mode masked with 07777), so make_private_dir can
    // compare the value directly with 0700.
    mode_t mode = 0;
};

// Opens `directory` itself, never a link in its place, when it is a folder
// of this user.
Result<OwnDir> open_own_dir(const std::string& directory)
{
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link, and O_DIRECTORY
    // when it is not a folder; fstat then inspects the object actually opened rather than a name
    // that could change in between.
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno_error("failed to open " + directory, errno);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // errno is saved first because close may overwrite it.
        int error = errno;
        close(fd);
        return errno_error("failed to inspect " + directory, error);
    }
    if (info.st_uid != geteuid()) {
        close(fd);
        return fail(directory + " belongs to another user");
    }
    return OwnDir { fd, info.st_mode & 07777 };
}

} // namespace

Result<void> make_private_dir(const std::string& directory)
{
    // Each missing level is created; the last one alone is made private.
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        // Searching from index 1 skips a leading slash. For example, "/a/b" creates "/a" and then
        // "/a/b". Levels that already exist (EEXIST) are accepted with whatever mode they have.
        std::string level = directory.substr(0, slash);
        if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            return errno_error("failed to create " + level, errno);
        if (slash == std::string::npos)
            break;
    }
    KV_ASSIGN_OR_RETURN(OwnDir own, open_own_dir(directory));
    Result<void> result;
    // fchmod runs only when the mode is not exactly 0700; the descriptor is closed on every path
    // and any chmod error is kept in result.
    if (own.mode != 0700 && fchmod(own.fd, 0700) != 0)
        result = errno_error("failed to make " + directory + " private", errno);
    close(own.fd);
    return result;
}

void remove_stale_downloads(const std::string& directory)
{
    // Only in the folder itself, and only in ours: a link in its place may
    // lead anywhere, and another user's folder holds none of our files.
    auto own = open_own_dir(directory);
    if (!own)
        return;
    // On success fdopendir takes over the descriptor and closedir closes it later; only a failed
    // fdopendir leaves it to be closed here.
    DIR* dir = fdopendir(own->fd);
    if (!dir) {
        close(own->fd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        // unlinkat works relative to the opened folder, so removal stays inside it even if the
        // path is renamed meanwhile; with flags 0 it does not remove directories, and failures are
        // ignored.
        if (name.starts_with(file_prefix))
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

Result<DownloadedFile> DownloadedFile::create(const std::string& directory)
{
    // sodium_init must succeed before randombytes_buf is used to make file names.
    if (sodium_init() < 0)
        return fail("the random source could not be initialised");
    KV_TRY(make_private_dir(directory));
    // Up to 16 names are tried. O_EXCL makes open fail with EEXIST instead of reusing an existing
    // file, and any other error ends the attempts at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = directory + "/" + std::string(file_prefix) + random_hex(8);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return DownloadedFile(fd, std::move(path));
        if (errno != EEXIST)
            return errno_error("failed to create the update file in " + directory, errno);
    }
    return fail("failed to create the update file in " + directory + ": every name was taken");
}

// The moved-from object is left with fd -1 and an empty path, so its release does nothing and only
// one object owns the file.
DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::exchange(other.m_path, {}))
    , m_size(std::exchange(other.m_size, 0))
{
}

DownloadedFile& DownloadedFile::operator=(DownloadedFile&& other) noexcept
{
    if (this != &other) {
        // The file this object held is closed and removed before it takes over the other's.
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::exchange(other.m_path, {});
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

DownloadedFile::~DownloadedFile() { release(); }

void DownloadedFile::release()
{
    // Both fields are reset after use, so calling release a second time does nothing.
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty()) {
        unlink(m_path.c_str());
        m_path.clear();
    }
}

Result<void> DownloadedFile::append(std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        // pwrite at m_size places each piece right after the bytes already counted. A partial
        // write advances m_size and the span, and the loop writes the rest: 10 bytes with 4
        // written leaves 6 for the next call at the new offset.
        ssize_t written = pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(m_size));
        // An interrupted write moves nothing forward, so it is simply retried.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno_error("failed to save the update file", errno);
        m_size += static_cast<uint64_t>(written);
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

} // namespace kv::updater
