// Replacing the AppImage. The old file is set aside as "current_app.AppImage"
// in a private directory on the same file system (a hard link, so the AppImage
// path is never empty), the new program is written to a temporary file beside
// the AppImage, flushed, given its permissions and renamed over the AppImage.
#include "installer/install.hpp"
#include "installer/install_dirs.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::installer {
namespace {

std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// File systems without hard links get a copy instead.
bool links_unsupported(int error) { return error == EPERM || error == ENOTSUP || error == EMLINK || error == ENOSYS; }

Result<void> copy_file(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(file_error("failed to read", from, errno));
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        close(in);
        return fail(file_error("failed to create", to, error));
    }
    auto copied = copy_contents(in, out, to);
    close(in);
    close(out);
    return copied;
}

// The first candidate on the AppImage's device that takes the set-aside copy.
Result<PrivateDir> set_aside(const std::string& appimage_path, dev_t device, const std::vector<std::string>& candidates)
{
    for (const auto& candidate : candidates) {
        auto dir = PrivateDir::create_in(candidate);
        if (!dir)
            continue;
        if (dir->device() != device)
            continue; // dropping `dir` removes it
        std::string aside = *dir / set_aside_name;
        if (link(appimage_path.c_str(), aside.c_str()) == 0)
            return std::move(*dir);
        int error = errno;
        if (error == EXDEV)
            continue; // another mount of the same device
        if (links_unsupported(error)) {
            KV_TRY(copy_file(appimage_path, aside));
            return std::move(*dir);
        }
        return fail(file_error("failed to set aside", appimage_path, error));
    }
    return fail(std::string(no_same_mount_text));
}

// A new file beside the AppImage that becomes the AppImage on commit(), or is
// removed when dropped.
class Replacement {
public:
    static Result<Replacement> create(const std::string& appimage_path)
    {
        std::string directory = parent_of(appimage_path);
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string path = directory + "/." + name_of(appimage_path) + ".new-" + random_name_part(6);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
                return Replacement(fd, std::move(path), appimage_path);
            if (errno != EEXIST)
                return fail(file_error("failed to create a file in", directory, errno));
        }
        return fail(file_error("failed to create a file in", directory, EEXIST));
    }

    Replacement(Replacement&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_path(std::exchange(other.m_path, {}))
        , m_target(std::move(other.m_target))
    {
    }
    Replacement(const Replacement&) = delete;
    ~Replacement()
    {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_path.empty())
            unlink(m_path.c_str());
    }

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

    // Permissions, flush to disk, then the atomic swap.
    Result<void> commit(mode_t mode)
    {
        if (fchmod(m_fd, mode) != 0)
            return fail(file_error("failed to set the permissions of", m_path, errno));
        if (fsync(m_fd) != 0)
            return fail(file_error("failed to write", m_path, errno));
        if (close(std::exchange(m_fd, -1)) != 0)
            return fail(file_error("failed to write", m_path, errno));
        if (rename(m_path.c_str(), m_target.c_str()) != 0)
            return fail(file_error("failed to replace", m_target, errno));
        m_path.clear();
        // Make the rename itself durable; a failure here changes nothing already done.
        int directory = open(parent_of(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
        return {};
    }

private:
    Replacement(int fd, std::string path, std::string target)
        : m_fd(fd)
        , m_path(std::move(path))
        , m_target(std::move(target))
    {
    }
    int m_fd = -1;
    std::string m_path;
    std::string m_target;
};

bool has_appimage_extension(std::string_view pathname)
{
    size_t slash = pathname.rfind('/');
    std::string_view name = slash == pathname.npos ? pathname : pathname.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot != name.npos && dot > 0 && name.substr(dot + 1) == "AppImage";
}

// Unpacks the first regular entry named "*.AppImage" into `replacement`; its
// name is only compared, never used as a path, and its recorded mode is not
// used either: the archive's author does not choose who may run or change
// the installed program.
Result<void> extract_appimage(int fd, Replacement& replacement)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return fail(std::string("failed to read the update file: ") + std::strerror(errno));
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK)
        return fail(std::string("failed to read the update archive: ") + archive_error_string(reader.get()));
    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return fail(std::string(not_in_archive_text));
        if (status < ARCHIVE_WARN)
            return fail(std::string("failed to read the update archive: ") + archive_error_string(reader.get()));
        const char* pathname = archive_entry_pathname(entry);
        if (archive_entry_filetype(entry) == AE_IFREG && pathname && has_appimage_extension(pathname))
            break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int status = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return fail(std::string("failed to read the update archive: ") + archive_error_string(reader.get()));
        const char* bytes = static_cast<const char*>(block);
        // Sparse entries give blocks at offsets; write them where they belong.
        for (size_t done = 0; done < size;) {
            ssize_t written = pwrite(replacement.fd(), bytes + done, size - done, static_cast<off_t>(offset + done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return fail(file_error("failed to write", replacement.path(), errno));
            done += static_cast<size_t>(written);
        }
    }
    if (ftruncate(replacement.fd(), archive_entry_size(entry)) != 0)
        return fail(file_error("failed to write", replacement.path(), errno));
    return {};
}

} // namespace

PayloadKind classify_appimage_payload(int fd)
{
    unsigned char head[53] = {};
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return PayloadKind::Unknown;
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got < 0)
        return PayloadKind::Unknown;
    auto size = static_cast<uint64_t>(info.st_size);
    if (size >= 3 && got >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08)
        return PayloadKind::GzipArchive;
    if (size >= 53 && got >= 53 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return PayloadKind::AppImage;
    return PayloadKind::Unknown;
}

Result<void> install_appimage(const std::string& appimage_path, const std::vector<std::string>& candidate_dirs, int fd)
{
    PayloadKind kind = classify_appimage_payload(fd);
    if (kind == PayloadKind::Unknown)
        return fail(std::string(invalid_format_text));

    struct stat old {};
    if (stat(appimage_path.c_str(), &old) != 0)
        return fail(file_error("failed to read the metadata of", appimage_path, errno));

    // Kept until the end: the old program stays recoverable until the swap is done.
    KV_ASSIGN_OR_RETURN(PrivateDir aside, set_aside(appimage_path, old.st_dev, candidate_dirs));
    KV_ASSIGN_OR_RETURN(Replacement replacement, Replacement::create(appimage_path));
    // Either way the new program gets the mode of the file it replaces.
    if (kind == PayloadKind::AppImage)
        KV_TRY(copy_contents(fd, replacement.fd(), replacement.path()));
    else
        KV_TRY(extract_appimage(fd, replacement));
    return replacement.commit(old.st_mode & 07777);
}

} // namespace kv::installer
