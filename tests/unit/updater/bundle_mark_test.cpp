// Which path the program takes for its own file: APPIMAGE only when it is the
// image this AppImage build runs from.
#include "updater/bundle_mark.hpp"

#include <gtest/gtest.h>

namespace kv::updater {
namespace {

TEST(OwnAppImage, AppImageIsUsedOnlyFromInsideItsOwnImage)
{
    // `value_or(exe)` turns "no AppImage" into this path, so each row's expected value is either
    // its APPIMAGE path or `exe`.
    constexpr const char* exe = "/tmp/.mount_KorvaneX1/usr/bin/korvane-ops";
    constexpr const char* none = nullptr;
    // `bundle` is the build's mark. `appimage` and `appdir` stand for the environment variables,
    // with null meaning unset, and `used` is the path expected back.
    struct Case {
        const char* name;
        const char* bundle;
        const char* appimage;
        const char* appdir;
        const char* used;
    };
    // The rows accept APPIMAGE only when the mark is "appimage", both values are non-empty
    // absolute paths and APPDIR is a directory containing `exe`. A trailing slash is allowed, but
    // "/tmp/.mount_Korvane" is rejected, because it is only a text prefix of
    // "/tmp/.mount_KorvaneX1" and not a whole path component.
    static constexpr Case cases[] = {
        { "inside its own image", "appimage", "/home/u/Korvane.AppImage", "/tmp/.mount_KorvaneX1",
            "/home/u/Korvane.AppImage" },
        { "APPDIR with a trailing slash", "appimage", "/home/u/Korvane.AppImage", "/tmp/.mount_KorvaneX1/",
            "/home/u/Korvane.AppImage" },
        { "started from another AppImage", "appimage", "/home/u/Other.AppImage", "/tmp/.mount_OtherY2", exe },
        { "APPDIR that only begins like ours", "appimage", "/home/u/Other.AppImage", "/tmp/.mount_Korvane", exe },
        { "APPDIR is the file itself", "appimage", "/home/u/Other.AppImage", exe, exe },
        { "APPDIR is the root", "appimage", "/home/u/Other.AppImage", "/", exe },
        { "no APPDIR", "appimage", "/home/u/Korvane.AppImage", none, exe },
        { "no APPIMAGE", "appimage", none, "/tmp/.mount_KorvaneX1", exe },
        { "empty APPIMAGE", "appimage", "", "/tmp/.mount_KorvaneX1", exe },
        { "relative APPIMAGE", "appimage", "Korvane.AppImage", "/tmp/.mount_KorvaneX1", exe },
        { "relative APPDIR", "appimage", "/home/u/Korvane.AppImage", "tmp/.mount_KorvaneX1", exe },
        { "deb program inside an image", "deb", "/home/u/Korvane.AppImage", "/tmp/.mount_KorvaneX1", exe },
        { "rpm program", "rpm", "/home/u/Korvane.AppImage", "/tmp/.mount_KorvaneX1", exe },
        { "program without a mark", "", "/home/u/Korvane.AppImage", "/tmp/.mount_KorvaneX1", exe },
    };
    for (auto const& c : cases) {
        // A null pointer becomes `nullopt`, not an empty view, so an unset variable and the "empty
        // APPIMAGE" row reach `own_appimage` as different inputs.
        auto appimage = c.appimage ? std::optional<std::string_view>(c.appimage) : std::nullopt;
        auto appdir = c.appdir ? std::optional<std::string_view>(c.appdir) : std::nullopt;
        EXPECT_EQ(own_appimage(c.bundle, exe, appimage, appdir).value_or(exe), c.used) << c.name;
    }
}

} // namespace
} // namespace kv::updater
