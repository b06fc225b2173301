// The update engine: fetches the manifest, applies the version rule, downloads
// the update file into a private file and verifies its minisign signature.
// Network work goes through an HttpClient; no lock is held while it runs.
#pragma once

#include "updater/downloaded_file.hpp"
#include "updater/http_client.hpp"
#include "updater/update_descriptor.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kv::updater {

inline constexpr std::string_view no_release_text = "Could not fetch a valid release JSON from the remote";

// The largest manifest and update file the engine reads; anything larger is
// refused as soon as it is announced (Content-Length) or, without that, once
// the body grows past it, so a broken or hostile host cannot fill memory or disk.
inline constexpr uint64_t max_manifest_bytes = uint64_t { 1 } << 20;
inline constexpr uint64_t max_download_bytes = uint64_t { 2 } << 30;

struct EngineSettings {
    std::vector<std::string> endpoints; // manifest URLs, tried in order
    std::string pubkey; // Base64 of the minisign public-key file
    std::string current_version;
    std::string bundle_type; // "appimage", "deb", "rpm" or "" (no mark)
    std::string download_dir; // private directory for downloaded files
    std::string user_agent;
    std::chrono::milliseconds connect_timeout { std::chrono::seconds(30) };
    std::chrono::milliseconds idle_timeout { std::chrono::seconds(60) };
    uint64_t manifest_limit = max_manifest_bytes;
    uint64_t download_limit = max_download_bytes;
};

class UpdateEngine {
public:
    UpdateEngine(EngineSettings settings, std::shared_ptr<HttpClient> http);

    // Worker thread. The newer version the manifest offers, or nothing when
    // it offers none (the program never downgrades).
    Result<std::optional<UpdateDescriptor>> check(std::stop_token stop = {});

    // Worker thread. Streams the update file into a new private file and
    // verifies it; a failure leaves no file behind.
    Result<DownloadedFile> download(const UpdateDescriptor& update, std::stop_token stop = {});

    // Checks the file's contents against the update's signature and the
    // configured key, and that the signature names the offered version and
    // this program's bundle type.
    Result<void> verify(const UpdateDescriptor& update, const DownloadedFile& file) const;
    // The same for the contents of an open file (read from offset 0).
    Result<void> verify(const UpdateDescriptor& update, int fd) const;

    const EngineSettings& settings() const { return m_settings; }

private:
    HttpRequest request(const std::string& url, const char* accept, std::stop_token stop) const;

    EngineSettings m_settings;
    std::shared_ptr<HttpClient> m_http;
    std::once_flag m_stale_files_removed;
};

} // namespace kv::updater
