// The built-in window icon as a PNG file in a private directory.
#include "platform/glib/private_icon.hpp"

#include "base/atomic_file.hpp"
#include "app/config.hpp"
#include "platform/glib/gref.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::platform {
namespace {

// A link or someone else's directory would let another user swap the icon
// that a desktop service loads.
Result<void> make_private_dir(const std::filesystem::path& dir)
{
    std::error_code error;
    // Parents get default permissions; only the last component is made private below.
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error)
        return fail(dir.parent_path().string() + ": " + error.message());
    // EEXIST is accepted because the checks that follow decide whether an existing entry is
    // usable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(dir.string() + ": " + std::strerror(errno));
    struct stat info {};
    // lstat and not stat, so a symlink is seen as itself and fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &info) != 0)
        return fail(dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return fail(dir.string() + ": not a private directory");
    // A directory of ours with a wider mode, such as 0755, is narrowed to 0700 rather than
    // refused.
    if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(dir.string() + ": " + std::strerror(errno));
    return {};
}

} // namespace

Result<std::filesystem::path> private_icon_dir(const std::string& fallback_subdir)
{
    // The runtime directory suits a file that lives as long as the session.
    std::vector<std::filesystem::path> candidates;
    // A relative or empty XDG_RUNTIME_DIR is skipped, leaving only the cache candidate.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        candidates.push_back(std::filesystem::path(runtime) / builtin_config().identifier);
    candidates.push_back(std::filesystem::path(g_get_user_cache_dir()) / builtin_config().identifier / fallback_subdir);
    std::string reasons;
    for (auto const& dir : candidates) {
        auto made = make_private_dir(dir);
        if (made)
            return dir;
        // Reasons from every failed candidate are joined with "; ", so the error names both
        // directories when both fail.
        reasons += (reasons.empty() ? "" : "; ") + made.error().message;
    }
    return fail("no private icon directory: " + reasons);
}

Result<GRef<GdkPixbuf>> builtin_icon_pixbuf()
{
    constexpr int side = 32;
    std::string_view rgba = default_window_icon_rgba();
    // A 32 x 32 image at 4 bytes per pixel needs 4096 bytes; the rowstride is 32 * 4 = 128.
    if (rgba.size() != size_t(side) * side * 4)
        return fail("the built-in icon has " + std::to_string(rgba.size()) + " bytes");
    // The pixels are built in and live as long as the program: no copy.
    auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()),
        GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4, nullptr, nullptr));
    // adopt() takes the new pixbuf's full reference, so the GRef frees it.
    if (!pixbuf)
        return fail("the icon image could not be made");
    return pixbuf;
}

Result<std::filesystem::path> write_private_icon_png(const std::string& name, const std::string& fallback_subdir)
{
    KV_ASSIGN_OR_RETURN(auto pixbuf, builtin_icon_pixbuf());
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The encoded buffer is copied into a std::string and freed at once, so later early returns
    // leak nothing.
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr)) {
        std::string reason = error ? error->message : "PNG encoding failed";
        g_clear_error(&error);
        return fail(reason);
    }
    std::string png(buffer, size);
    g_free(buffer);
    // The directory is made only after encoding succeeded, so a failed encoding leaves no
    // directory behind.
    KV_ASSIGN_OR_RETURN(auto dir, private_icon_dir(fallback_subdir));
    auto path = dir / (name + ".png");
    // Written with mode 0600 through write_file_atomically.
    KV_TRY(write_file_atomically(path, png, 0600));
    return path;
}

} // namespace kv::platform
