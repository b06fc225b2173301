// The key-value store service and its JSON object files.
#include "settings/kv_store.hpp"

#include "base/atomic_file.hpp"
#include "app/config.hpp"
#include "base/json_nesting.hpp"
#include "base/user_dirs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

enum class FileRead { Missing, Unusable, Read };

// Reads a regular file whole. Anything else that exists under the name is
// Unusable, so that it is kept rather than silently replaced.
FileRead read_file(const std::filesystem::path& file, std::string& content)
{
    // Only ENOENT means Missing. Every other open failure, such as no access or a non-directory in
    // the path, is Unusable and leads to a set-aside.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRead::Missing : FileRead::Unusable;
    struct stat info {};
    // Directories, FIFOs and other non-regular files are refused before reading.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileRead::Unusable;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return FileRead::Unusable;
        }
        if (n == 0)
            break;
        // This appends to `content`, which the caller passes in empty.
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return FileRead::Read;
}

} // namespace

KeyValueStore::KeyValueStore(std::filesystem::path file)
    : m_file(std::move(file))
{
    std::string content;
    switch (read_file(m_file, content)) {
    case FileRead::Missing:
        return;
    case FileRead::Unusable:
        // A directory in the file's place is not ours to move; the save fails on it.
        m_set_aside_pending = !std::filesystem::is_directory(m_file);
        return;
    case FileRead::Read:
        break;
    }
    // Too deep to write back safely: unusable like a malformed file.
    if (json_nesting_depth(content) > max_json_nesting) {
        m_set_aside_pending = true;
        return;
    }
    // Parsing without exceptions gives a discarded value on bad input. That value, and any valid
    // non-object such as an array, marks the file for set-aside.
    auto parsed = nlohmann::ordered_json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object())
        m_values = std::move(parsed);
    else
        m_set_aside_pending = true;
}

std::optional<nlohmann::ordered_json> KeyValueStore::get(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    // This returns a copy, so the caller holds no reference into the locked map.
    return *it;
}

void KeyValueStore::set(const std::string& key, nlohmann::ordered_json value)
{
    std::lock_guard lock(m_mutex);
    // A new key is added at the end, while an existing one keeps its place because the object is
    // ordered.
    m_values[key] = std::move(value);
}

std::filesystem::path KeyValueStore::set_aside_path(const std::filesystem::path& file)
{
    std::filesystem::path candidate = file.string() + ".corrupt";
    std::error_code ec;
    // symlink_status checks the name itself, so a dangling symlink counts as taken. For example,
    // with x.corrupt and x.corrupt.1 present, the result is x.corrupt.2.
    for (int n = 1; std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found;
         ++n)
        candidate = file.string() + ".corrupt." + std::to_string(n);
    return candidate;
}

Result<void> KeyValueStore::save()
{
    std::lock_guard lock(m_mutex);
    // The set-aside happens only once, on the first save after loading an unusable file.
    if (m_set_aside_pending) {
        // The user's unreadable file would otherwise be lost to this save.
        auto target = set_aside_path(m_file);
        // ENOENT means the file disappeared since loading, so there is nothing to keep. On any
        // other failure the flag stays set and nothing is written.
        if (std::rename(m_file.c_str(), target.c_str()) != 0 && errno != ENOENT)
            return fail("failed to move " + m_file.string() + " aside: " + std::strerror(errno));
        m_set_aside_pending = false;
    }
    // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing. The file
    // ends with a line feed.
    std::string text = m_values.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    return write_file_atomically(m_file, text);
}

std::shared_ptr<KeyValueStore> KeyValueStoreService::open(const std::string& file_name)
{
    std::lock_guard lock(m_mutex);
    // Every open of the same name returns the same instance, so all callers share its values and
    // its lock.
    if (auto it = m_stores.find(file_name); it != m_stores.end())
        return it->second;
    auto file = store_file_path(file_name);
    // Nothing is cached on failure, so a later open tries to resolve the path again.
    if (!file)
        return nullptr;
    auto store = std::make_shared<KeyValueStore>(*file);
    m_stores.emplace(file_name, store);
    return store;
}

std::optional<std::filesystem::path> store_file_path(const std::string& file_name)
{
    auto data = user_data_directory();
    if (!data)
        return std::nullopt;
    // Each store is one file named `file_name` inside the identifier's folder in the data
    // directory.
    return *data / builtin_config().identifier / file_name;
}

} // namespace kv
