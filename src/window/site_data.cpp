// Clearing the site data.
#include "window/site_data.hpp"

#include "app/config.hpp"
#include "base/user_dirs.hpp"
#include "window/main_window.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

// Empty when user_data_directory gives nothing. Otherwise it is that directory joined with the
// configured identifier.
std::optional<std::filesystem::path> session_directory()
{
    auto data = user_data_directory();
    if (!data)
        return std::nullopt;
    return *data / builtin_config().identifier;
}

// chmod runs even when the directory already existed, because create_directories neither changes
// an existing directory's mode nor escapes the umask. O_NOFOLLOW makes open fail when the file
// name is a symbolic link. fchmod on the open descriptor sets 0600 on a file that existed before
// or was narrowed by the umask. errno is saved before close, which may overwrite it.
Result<std::filesystem::path> prepare_cookie_file()
{
    auto directory = session_directory();
    if (!directory)
        return fail("no data directory (HOME is not set)");
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    if (error)
        return fail("failed to create " + directory->string() + ": " + error.message());
    if (::chmod(directory->c_str(), 0700) != 0)
        return fail("failed to protect " + directory->string() + ": " + std::strerror(errno));
    auto file = *directory / cookie_file_name;
    // An empty file is a new database to SQLite.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail("failed to open " + file.string() + ": " + std::strerror(errno));
    int changed = ::fchmod(fd, 0600);
    int fchmod_error = errno;
    ::close(fd);
    if (changed != 0)
        return fail("failed to protect " + file.string() + ": " + std::strerror(fchmod_error));
    return file;
}

// On a platform without SiteData, `then` runs at once, before this returns, as if clearing had
// succeeded.
void clear_site_data_then(App& app, std::function<void()> then)
{
    auto done = [then = std::move(then)](Result<void> cleared) {
        if (!cleared)
            std::fprintf(stderr, "Korvane Ops: site data not cleared: %s\n", cleared.error().message.c_str());
        then();
    };
    SiteData* site_data = app.platform().site_data;
    if (!site_data)
        return done({});
    site_data->clear_all(std::move(done));
}

// The window is looked up only when clearing ends, so a window closed meanwhile loads nothing.
void clear_site_data_then_load(App& app, std::string portal_url)
{
    clear_site_data_then(app, [&app, portal_url = std::move(portal_url)] {
        if (Window* window = app.shell().find_window(main_window_label))
            (void)window->load_url(portal_url);
    });
}

// Without a main window the data is cleared at once. Otherwise clearing starts only from
// load_url_then's callback, after the blank page has loaded.
void clear_site_data_behind_the_page(App& app, std::function<void()> then)
{
    Window* window = app.shell().find_window(main_window_label);
    if (!window)
        return clear_site_data_then(app, std::move(then));
    window->load_url_then(
        blank_page, [&app, then = std::move(then)]() mutable { clear_site_data_then(app, std::move(then)); });
}

} // namespace kv
