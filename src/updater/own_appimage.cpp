// Which AppImage, if any, this program runs from. Apart from the mark itself,
// so that a file using it carries no mark of its own.
#include "updater/bundle_mark.hpp"

namespace kv::updater {

std::optional<std::string> own_appimage(std::string_view bundle_type, std::string_view executable,
    std::optional<std::string_view> appimage, std::optional<std::string_view> appdir)
{
    if (bundle_type != "appimage" || !appimage || !appimage->starts_with('/') || !appdir || !appdir->starts_with('/'))
        return std::nullopt;
    std::string_view dir = *appdir;
    while (dir.size() > 1 && dir.ends_with('/'))
        dir.remove_suffix(1);
    if (dir == "/" || !executable.starts_with(dir) || executable.size() <= dir.size() + 1
        || executable[dir.size()] != '/')
        return std::nullopt;
    return std::string(*appimage);
}

} // namespace kv::updater
