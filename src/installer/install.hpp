// Installing a verified update file: replacing the AppImage (the file itself
// or from a tar.gz archive) or handing a Debian/RPM package to the system's
// package tool.
#pragma once

#include "base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::installer {

inline constexpr std::string_view invalid_format_text = "invalid updater binary format";
inline constexpr std::string_view no_same_mount_text = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view not_in_archive_text = "binary for the current target not found in the archive";
inline constexpr std::string_view no_temp_dir_text = "failed to create temporary directory";
inline constexpr std::string_view package_failed_text = "Failed to install package";
inline constexpr std::string_view install_cancelled_text = "The installation was cancelled";
inline constexpr std::string_view set_aside_name = "current_app.AppImage";

enum class PayloadKind { GzipArchive, AppImage, Unknown };
enum class PackageKind { Deb, Rpm };

// Sorts an AppImage update by its first bytes: gzip (tar.gz archive) or ELF.
PayloadKind classify_appimage_payload(int fd);

// The system's program directories: /usr/sbin, /usr/bin, /sbin, /bin.
std::vector<std::string> system_program_dirs();

struct InstallTarget {
    std::string bundle_type; // "appimage", "deb", "rpm" or "" (no mark: treated as an AppImage)
    std::string appimage_path; // APPIMAGE, else the running executable
    // Where the old AppImage may be put, in order.
    std::vector<std::string> candidate_dirs;
    // Where pkexec, sudo, the password dialogs and the package tools are
    // taken from.
    std::vector<std::string> tool_dirs = system_program_dirs();
    // Checks a package once more in the sealed copy that root will read.
    std::function<Result<void>(int fd)> verify_package;
};

// The system temporary directory, the user cache directory and the directory
// of the AppImage, in that order.
std::vector<std::string> install_candidate_dirs(const std::string& appimage_path);

// Installs the update held by `fd` (read from offset 0) by bundle type.
Result<void> install_update(const InstallTarget& target, int fd);

// The AppImage way: at every instant the AppImage path holds either the
// complete old program or the complete new one.
Result<void> install_appimage(const std::string& appimage_path, const std::vector<std::string>& candidate_dirs, int fd);

// The package way: pkexec, else a password from zenity or kdialog for
// "sudo -S", else plain sudo; the first that is installed in `tool_dirs`. A
// prompt the user cancels ends the install with install_cancelled_text. Root
// reads a sealed copy of the file, which `verify` (when given) checks first.
Result<void> install_package(PackageKind kind, int fd, const std::vector<std::string>& tool_dirs,
    const std::function<Result<void>(int fd)>& verify = {});

} // namespace kv::installer
