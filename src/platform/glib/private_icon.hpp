// The built-in window icon as a PNG file in a directory only this user can
// write to, for desktop services (tray host, notification server) that load
// icons from files.
#pragma once

#include "base/result.hpp"
#include "platform/glib/gref.hpp"

#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>

namespace kv::platform {

// $XDG_RUNTIME_DIR/org.korvane.ops, else <cache>/org.korvane.ops/<fallback>:
// created 0700, refused when it is a link or someone else's.
Result<std::filesystem::path> private_icon_dir(const std::string& fallback_subdir);

// The built-in 32 x 32 RGBA icon as an image (the window's icon too).
Result<GRef<GdkPixbuf>> builtin_icon_pixbuf();

// Writes <dir>/<name>.png (mode 0600) and returns its path.
Result<std::filesystem::path> write_private_icon_png(const std::string& name, const std::string& fallback_subdir);

} // namespace kv::platform
