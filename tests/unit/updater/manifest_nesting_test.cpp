// A manifest nested deeper than any real one is refused before it is kept
// (found with the manifest fuzz target on a hand-made deep input: an unknown
// member of a few hundred thousand "[" crashed the check run when the
// manifest was copied).
#include "base/json_nesting.hpp"
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace kv::updater {
namespace {

std::string manifest_with_extra(size_t depth)
{
    return R"({"version":"0.2.0","url":"https://h/f","signature":"s","extra":)" + std::string(depth, '[')
        + std::string(depth, ']') + "}";
}

TEST(ManifestNesting, DeepManifestIsRefusedWithAText)
{
    auto deep = parse_manifest(manifest_with_extra(300000));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "the update manifest nests arrays or objects more than 64 levels deep");

    auto at_limit = parse_manifest(manifest_with_extra(max_json_nesting - 1));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
    Manifest copy = *at_limit;
    EXPECT_EQ(copy.version_text, "0.2.0");
}

} // namespace
} // namespace kv::updater
