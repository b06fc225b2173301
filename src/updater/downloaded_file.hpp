// A downloaded update file in the private download directory. It owns the
// file: dropping it closes and removes the file, so a failed or replaced
// download never stays on disk.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace kv::updater {

class DownloadedFile {
public:
    // Creates the download directory (0700) when missing and a new, empty file in it.
    static Result<DownloadedFile> create(const std::string& directory);

    DownloadedFile(DownloadedFile&& other) noexcept;
    DownloadedFile& operator=(DownloadedFile&& other) noexcept;
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;
    ~DownloadedFile();

    // Appends all of `bytes`; a short write (a full disk) is an error.
    Result<void> append(std::span<const uint8_t> bytes);

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    uint64_t size() const { return m_size; }

private:
    DownloadedFile(int fd, std::string path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    void release();

    int m_fd = -1;
    std::string m_path;
    uint64_t m_size = 0;
};

// Creates `directory` and its parents when missing and makes it private
// (0700). Fails when it is not a directory of this user.
Result<void> make_private_dir(const std::string& directory);

// Removes update files that earlier runs of the program left behind; does
// nothing unless `directory` is a folder of this user (not a link).
void remove_stale_downloads(const std::string& directory);

} // namespace kv::updater
