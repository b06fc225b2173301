// The key-value store service: small JSON files in the application data
// directory, each loaded once per run on its first open and then served from
// memory. Keys the program does not know are written back unchanged.
#pragma once

#include "app/app.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv {

// One JSON object file. Any thread; access is serialised.
class KeyValueStore {
public:
    // Reads `file` now. A missing, unreadable or malformed file (or one that
    // is not a JSON object) gives an empty store; a file that exists but could
    // not be used is moved aside before the first save replaces it.
    explicit KeyValueStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return m_file; }
    std::optional<nlohmann::ordered_json> get(const std::string& key);
    void set(const std::string& key, nlohmann::ordered_json value);
    // Writes the whole store atomically, two-space indented. On failure the
    // values stay in memory.
    Result<void> save();

    // Where an unusable file is moved: `file` + ".corrupt", or with ".1",
    // ".2", ... appended when that name is taken.
    static std::filesystem::path set_aside_path(const std::filesystem::path& file);

private:
    std::mutex m_mutex;
    std::filesystem::path m_file;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    bool m_set_aside_pending = false;
};

// Platform service (sixth): hands out the stores of the application data
// directory ($XDG_DATA_HOME/org.korvane.ops, ".local/share" in HOME when
// unset). Any thread.
class KeyValueStoreService final : public Service {
public:
    Result<ServiceStart> start(App&) override { return ServiceStart::Continue; }

    // The store of `file_name`, loaded on its first open in this run; null
    // when no data directory can be determined.
    std::shared_ptr<KeyValueStore> open(const std::string& file_name);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<KeyValueStore>> m_stores;
};

// Where the store of `file_name` lives: $XDG_DATA_HOME/org.korvane.ops/
// (".local/share" in HOME when unset); nullopt without a data directory.
std::optional<std::filesystem::path> store_file_path(const std::string& file_name);

} // namespace kv
