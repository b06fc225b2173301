// The update manifest: decoding its JSON, the platform key order and the
// choice of the update file for this build.
#pragma once

#include "base/result.hpp"
#include "updater/semver.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::updater {

// Where an update file lies and its signature (Base64 of a minisign signature file).
struct FileEntry {
    std::string url;
    std::string signature;
};

struct Manifest {
    SemVer version;
    std::string version_text; // without leading "v"s
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, FileEntry>> platforms;
    FileEntry top_level; // used when "platforms" is absent
    nlohmann::json raw;
};

// Decodes a parsed manifest; unknown members are ignored.
Result<Manifest> decode_manifest(const nlohmann::json& json);
// Parses the body as JSON, then decodes it.
Result<Manifest> parse_manifest(std::string_view body);

// The keys tried in "platforms", most specific first: with a bundle type
// "linux-x86_64-<type>", then "linux-x86_64"; without one only the latter.
std::vector<std::string> platform_keys(std::string_view bundle_type);

// The update file for the first key present, or the top-level one when the
// manifest has no "platforms".
Result<FileEntry> select_update_file(const Manifest& manifest, const std::vector<std::string>& keys);

} // namespace kv::updater
