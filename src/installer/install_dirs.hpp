// Private working directories for installation: created with a random name
// in a candidate directory, mode 0700, removed with their contents.
#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <sys/types.h>

namespace kv::installer {

class PrivateDir {
public:
    // A new directory in `parent`; nullopt when none can be made there.
    static std::optional<PrivateDir> create_in(const std::string& parent);

    PrivateDir(PrivateDir&& other) noexcept;
    PrivateDir& operator=(PrivateDir&&) = delete;
    PrivateDir(const PrivateDir&) = delete;
    ~PrivateDir();

    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }
    dev_t device() const { return m_device; }

private:
    PrivateDir(std::string path, dev_t device)
        : m_path(std::move(path))
        , m_device(device)
    {
    }
    std::string m_path;
    dev_t m_device = 0;
};

// "<what> <path>: <system error text>".
std::string file_error(const std::string& what, const std::string& path, int error);

// Copies everything from `from_fd` (from offset 0) to the end of `to_fd`.
Result<void> copy_contents(int from_fd, int to_fd, const std::string& to_path);

// Random lower-case hex text of 2 * `bytes` characters.
std::string random_name_part(size_t bytes);

} // namespace kv::installer
