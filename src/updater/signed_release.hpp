// What a publisher's signature says about the release it signs. The trusted
// comment of an update's minisign signature carries the words
// "version=X.Y.Z bundle=TYPE" (more words may follow; tools/sign-update
// writes them). The comment is covered by the global signature, so whoever
// serves the manifest cannot offer an older signed build under a newer
// version, or a build for another kind of package.
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kv::updater {

// Succeeds when `trusted_comment` names `manifest_version` (a leading "v" is
// not part of it) and this program's `bundle_type` ("appimage", "deb", "rpm",
// or "" for a program without a mark, signed as "none"); otherwise fails with a
// text that says which word is missing or differs.
Result<void> check_signed_release(
    std::string_view trusted_comment, std::string_view manifest_version, std::string_view bundle_type);

} // namespace kv::updater
