// Clearing the site data at start: no portal request before the old session
// is gone; the cookie store's modes.
#include "window/site_data.hpp"

#include "fake_platform.hpp"
#include "temp_home.hpp"
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

    // Tests start-up site data. A --clear-site-data start creates the main window on about:blank
    // and loads the portal only once the pending clear completes, whether it succeeds or fails,
    // while an ordinary start opens the portal at once. It also tests that prepare_cookie_file
    // gives a store directory of mode 0700 and a file of mode 0600 under the home whatever the
    // umask, and narrows wider modes without touching the content.
    const std::string portal = "https://www.korvane.example/operator";

    StartContext start_with(std::vector<std::string> args)
    {
        // The program path goes in as the first argument, so the given flags are read as options.
        args.insert(args.begin(), "/opt/korvane/korvane-ops");
        auto context = make_start_context(portal, args);
        EXPECT_TRUE(context);
        return *context;
    }

    TEST(ClearSiteDataAtStart, ThePortalLoadsOnlyOnceTheDataIsGone)
    {
        for (bool clear_fails : { false, true }) {
            fake::FakePlatform platform;
            auto app = platform.make_app();
            ASSERT_TRUE(create_main_window(*app, start_with({ "--clear-site-data" })));
            fake::FakeWindow* window = platform.shell.fake_window(main_window_label);
            EXPECT_EQ(window->spec.url, "about:blank");
            EXPECT_TRUE(window->calls.empty());
            ASSERT_EQ(platform.site_data.pending.size(), 1u);

            // A failed clear still loads the portal exactly once, so start-up never hangs on the
            // clear's result.
            platform.site_data.complete(clear_fails ? Result<void>(fail("busy")) : Result<void> {});
            EXPECT_EQ(window->calls, std::vector<std::string> { "load " + portal }) << "clear fails: " << clear_fails;
        }
    }

    TEST(ClearSiteDataAtStart, AnOrdinaryStartClearsNothing)
    {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        ASSERT_TRUE(create_main_window(*app, start_with({ "--hidden" })));
        EXPECT_EQ(platform.shell.fake_window(main_window_label)->spec.url, portal);
        EXPECT_TRUE(platform.site_data.pending.empty());
    }

    mode_t mode_of(const std::filesystem::path& path)
    {
        struct stat info { };
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // The mask keeps the permission and special bits and drops the file type bits of st_mode.
        return info.st_mode & 07777;
    }

    // Sets the umask until the end of the scope, however the scope ends (a
    // failed assertion returns early; later tests must not inherit it).
    class UmaskScope {
    public:
        // umask returns the previous mask, which the destructor puts back.
        explicit UmaskScope(mode_t mask)
            : m_previous(::umask(mask))
        {
        }
        ~UmaskScope() { ::umask(m_previous); }
        UmaskScope(const UmaskScope&) = delete;
        UmaskScope& operator=(const UmaskScope&) = delete;

    private:
        mode_t m_previous;
    };

    TEST(CookieFile, OnlyTheUserCanReadTheStoreWhateverTheUmask)
    {
        fake::TempHome home;
        // With umask 0 nothing is masked off, so the 0700 and 0600 below must come from
        // prepare_cookie_file itself.
        UmaskScope wide_open(0);
        auto file = prepare_cookie_file();
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(*file, home.home / ".local/share/org.korvane.ops/cookies.sqlite");
        EXPECT_EQ(mode_of(file->parent_path()), 0700u);
        EXPECT_EQ(mode_of(*file), 0600u);

        // A store left readable by an older version is narrowed; its content stays.
        ::chmod(file->parent_path().c_str(), 0755);
        ::chmod(file->c_str(), 0644);
        // Appending six bytes makes the later size check prove that narrowing the modes did not
        // truncate or recreate the file.
        int fd = ::open(file->c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "SQLite", 6), 6);
        ::close(fd);
        ASSERT_TRUE(prepare_cookie_file());
        EXPECT_EQ(mode_of(file->parent_path()), 0700u);
        EXPECT_EQ(mode_of(*file), 0600u);
        EXPECT_EQ(std::filesystem::file_size(*file), 6u);
    }

} // namespace
} // namespace kv
