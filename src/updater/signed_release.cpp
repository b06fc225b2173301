// Reads the release words of a signature's trusted comment.
#include "updater/signed_release.hpp"

#include <optional>

namespace kv::updater {
namespace {

// The value of the first word "key=value" in `comment` with a value that is
// not empty; words are separated by spaces.
std::optional<std::string_view> word_value(std::string_view comment, std::string_view key)
{
    // Walks space-separated words. Consecutive spaces produce empty words, which never match and
    // are skipped.
    while (!comment.empty()) {
        size_t end = comment.find(' ');
        std::string_view word = comment.substr(0, end);
        // The word needs the key, "=" and at least one more character. "version=" is passed over
        // in favour of a later word, and "versions=1" does not match "version".
        if (word.size() > key.size() + 1 && word.starts_with(key) && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        if (end == std::string_view::npos)
            break;
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string signed_bundle_word(std::string_view bundle_type)
{
    // A program without a bundle mark is signed as "none".
    return std::string(bundle_type.empty() ? "none" : bundle_type);
}

} // namespace

Result<void> check_signed_release(
    std::string_view trusted_comment, std::string_view manifest_version, std::string_view bundle_type)
{
    // Only one leading "v" is removed, so "vv1.0.0" is compared as "v1.0.0".
    if (manifest_version.starts_with('v'))
        manifest_version.remove_prefix(1);
    auto version = word_value(trusted_comment, "version");
    auto bundle = word_value(trusted_comment, "bundle");
    if (!version || !bundle)
        return fail("the update's signature does not name its version and bundle type (trusted comment: \""
            + std::string(trusted_comment) + "\")");
    // The strings must be equal exactly, not merely equal in version precedence: "1.0.0" and
    // "1.0.0+1" differ here.
    if (*version != manifest_version)
        return fail("the update's signature is for version " + std::string(*version) + ", but the manifest offers "
            + std::string(manifest_version));
    std::string own = signed_bundle_word(bundle_type);
    // The bundle word must equal this program's own, e.g. a "deb" signature fails on an "appimage"
    // program.
    if (*bundle != own)
        return fail("the update's signature is for the " + std::string(*bundle) + " bundle, but this program is the "
            + own + " bundle");
    return {};
}

} // namespace kv::updater
