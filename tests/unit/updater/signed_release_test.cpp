// The release words of an update's signature against the manifest and this
// program's bundle type.
#include "updater/signed_release.hpp"

#include <gtest/gtest.h>

namespace kv::updater {
namespace {

// check_signed_release succeeds only when the trusted comment's version= word equals the manifest
// version, with a leading v dropped from the manifest side only, and its bundle= word equals the
// program's own bundle type, an empty own bundle counting as none. The order of the words does not
// matter and other words are ignored.
TEST(SignedRelease, TheSignatureMustNameTheOfferedVersionAndOwnBundle)
{
    struct Case {
        const char* name;
        const char* manifest_version;
        const char* trusted_comment;
        const char* own_bundle;
        // failure holds the exact expected error message, so these strings fix the wording of each
        // refusal.
        const char* failure; // nullptr: the update may become ready
    };
    // A value is taken as the whole word, so 0.2.0x does not match 0.2.0 as a prefix. A v on the
    // signed side is compared as written, so v0.2.0 mismatches. When version= appears twice, the
    // first one counts. Both words must be present with non-empty values; otherwise the message
    // quotes the whole comment, tabs included. The case where 0.1.5 is offered as 9.0.0 shows that
    // a signature made for one version does not pass for a manifest offering another.
    static constexpr Case cases[] = {
        { "matching", "0.2.0", "version=0.2.0 bundle=appimage", "appimage", nullptr },
        { "manifest with v", "v0.2.0", "version=0.2.0 bundle=appimage", "appimage", nullptr },
        { "more words follow", "0.2.0", "version=0.2.0 bundle=deb timestamp:1700000000 file:x.deb", "deb", nullptr },
        { "words in another order", "0.2.0", "bundle=rpm version=0.2.0", "rpm", nullptr },
        { "pre-release and build", "1.0.0-rc.1+7", "version=1.0.0-rc.1+7 bundle=deb", "deb", nullptr },
        { "unmarked program", "0.2.0", "version=0.2.0 bundle=none", "", nullptr },
        { "no words", "0.2.0", "timestamp:1700000000\tfile:update.AppImage\thashed", "appimage",
            "the update's signature does not name its version and bundle type (trusted comment: "
            "\"timestamp:1700000000\tfile:update.AppImage\thashed\")" },
        { "empty comment", "0.2.0", "", "appimage",
            "the update's signature does not name its version and bundle type (trusted comment: \"\")" },
        { "version only", "0.2.0", "version=0.2.0", "appimage",
            "the update's signature does not name its version and bundle type (trusted comment: \"version=0.2.0\")" },
        { "empty values", "0.2.0", "version= bundle=", "appimage",
            "the update's signature does not name its version and bundle type (trusted comment: \"version= bundle=\")" },
        { "older build served as newer", "9.0.0", "version=0.1.5 bundle=appimage", "appimage",
            "the update's signature is for version 0.1.5, but the manifest offers 9.0.0" },
        { "a word that only begins with the version", "0.2.0", "version=0.2.0x bundle=appimage", "appimage",
            "the update's signature is for version 0.2.0x, but the manifest offers 0.2.0" },
        { "signed version with v", "0.2.0", "version=v0.2.0 bundle=appimage", "appimage",
            "the update's signature is for version v0.2.0, but the manifest offers 0.2.0" },
        { "deb signed, AppImage program", "0.2.0", "version=0.2.0 bundle=deb", "appimage",
            "the update's signature is for the deb bundle, but this program is the appimage bundle" },
        { "AppImage signed, rpm program", "0.2.0", "version=0.2.0 bundle=appimage", "rpm",
            "the update's signature is for the appimage bundle, but this program is the rpm bundle" },
        { "deb signed, unmarked program", "0.2.0", "version=0.2.0 bundle=deb", "",
            "the update's signature is for the deb bundle, but this program is the none bundle" },
        { "first word counts", "0.2.0", "version=0.1.0 version=0.2.0 bundle=deb", "deb",
            "the update's signature is for version 0.1.0, but the manifest offers 0.2.0" },
    };
    // A success needs no further checks. A failure must be refused with exactly the expected
    // message, and ADD_FAILURE covers an unexpected acceptance, where there is no error to
    // compare.
    for (auto const& c : cases) {
        auto result = check_signed_release(c.trusted_comment, c.manifest_version, c.own_bundle);
        // The ternary reads error() only when the call failed, because the message is built even
        // when the expectation holds.
        if (!c.failure)
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
        else if (result)
            ADD_FAILURE() << c.name << ": accepted";
        else
            EXPECT_EQ(result.error().message, c.failure) << c.name;
    }
}

} // namespace
} // namespace kv::updater
