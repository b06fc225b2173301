// Installation by bundle type, and the candidate directories.
#include "installer/install.hpp"

#include "installer/user_dirs.hpp"

namespace kv::installer {

// The directory of the AppImage: no slash gives ".", a slash only at the start gives "/",
// otherwise everything before the last slash, so "/opt/k/app.AppImage" gives "/opt/k".
std::vector<std::string> install_candidate_dirs(const std::string& appimage_path)
{
    size_t slash = appimage_path.rfind('/');
    std::string appimage_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : appimage_path.substr(0, slash);
    return { system_temp_dir(), user_cache_dir(), appimage_dir };
}

std::vector<std::string> system_program_dirs() { return { "/usr/sbin", "/usr/bin", "/sbin", "/bin" }; }

Result<void> install_update(const InstallTarget& target, int fd)
{
    // Only "deb" and "rpm" go to the package tool; every other bundle type, including "" and
    // "appimage", replaces the AppImage.
    if (target.bundle_type == "deb")
        return install_package(PackageKind::Deb, fd, target.tool_dirs, target.verify_package);
    if (target.bundle_type == "rpm")
        return install_package(PackageKind::Rpm, fd, target.tool_dirs, target.verify_package);
    return install_appimage(target.appimage_path, target.candidate_dirs, fd);
}

} // namespace kv::installer
