// Semantic versions: parsing and the precedence order the update check uses to
// decide whether the offered version is newer than the running one.
#pragma once

#include "base/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::updater {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers after "-"
    std::vector<std::string> build; // dot-separated identifiers after "+"

    // The canonical text: "1.2.3-beta.1+build.5".
    std::string text() const;
};

// Parses exactly major.minor.patch[-pre][+build]; no leading "v", no blanks.
Result<SemVer> parse_semver(std::string_view text);

// Removes every leading "v" before parsing, as the manifest's version field
// and the command line tools allow.
Result<SemVer> parse_version_text(std::string_view text);

// Precedence: major, minor, patch as numbers; a pre-release version is lower
// than the release; pre-release identifiers compare one by one (numbers as
// numbers, below alphanumerics, a shorter list lower). When all of that is
// equal the build metadata decides the same way, no build metadata being lower,
// so that a rebuild ("0.1.0+1") counts as newer than "0.1.0".
std::strong_ordering compare(const SemVer& a, const SemVer& b);

} // namespace kv::updater
