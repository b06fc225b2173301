// The bundle-type mark: the package format this program file was built for.
// It lives in its own section of the program file (".kvops_bundle") so that a
// packaging step can rewrite it in the finished file (tools/set-bundle-type);
// it is read at run time, never folded in by the compiler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::updater {

// "appimage", "deb" or "rpm"; "" when the file carries no recognised mark.
std::string bundle_type();

// The AppImage this program runs from: APPIMAGE (`appimage`), but only when
// this program is the AppImage build and its own file (`executable`, a
// resolved path) lies inside the mounted image, APPDIR (`appdir`, resolved
// too). Any program started from another AppImage inherits that image's
// values; they must not become the update target, the restart program or
// the program of the link handler and the autostart entry.
std::optional<std::string> own_appimage(std::string_view bundle_type, std::string_view executable,
    std::optional<std::string_view> appimage, std::optional<std::string_view> appdir);

} // namespace kv::updater
