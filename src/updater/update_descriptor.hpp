// What a check found: the offered update and everything needed to fetch,
// verify and install it.
#pragma once

#include "updater/downloaded_file.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::updater {

struct UpdateDescriptor {
    std::string version; // semantic version, no leading "v"
    std::string current_version;
    std::optional<std::string> pub_date;
    std::optional<std::string> notes;
    nlohmann::json raw_manifest;
    std::string download_url;
    std::string signature; // Base64 of the minisign signature file
};

// A downloaded update whose signature has been verified, waiting to be installed.
struct ReadyUpdate {
    UpdateDescriptor descriptor;
    // The verified file; dropping the update removes it.
    DownloadedFile file;
};

} // namespace kv::updater
