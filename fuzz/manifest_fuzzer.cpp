// libFuzzer target for the update manifest decoder: the body the update host
// sends. A manifest that decodes must carry a version whose text parses back
// to it, and every update file it offers must have an absolute URL; the
// signature text it carries goes on to the signature decoder.
#include "fuzz_check.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "url/url.hpp"

namespace {

using kv::fuzz::check;

void check_file(const kv::updater::FileEntry& file)
{
    check(kv::url::Url::parse(file.url).has_value(), "an offered update file has an absolute URL");
    (void)kv::updater::decode_signature(file.signature);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto manifest = kv::updater::parse_manifest(kv::fuzz::as_text(data, size));
    if (!manifest) {
        check(!manifest.error().message.empty(), "a refused manifest says why");
        return 0;
    }
    auto version = kv::updater::parse_version_text(manifest->version_text);
    check(version.has_value(), "the version text parses");
    check(kv::updater::compare(*version, manifest->version) == 0, "the version text is the version");

    for (const char* bundle_type : { "appimage", "deb", "rpm", "" }) {
        auto file = kv::updater::select_update_file(*manifest, kv::updater::platform_keys(bundle_type));
        if (file)
            check_file(*file);
    }
    if (manifest->platforms) {
        for (const auto& [key, file] : *manifest->platforms)
            check_file(file);
    }
    return 0;
}
