// The autostart entry on real files in a temporary home: its exact content,
// where it goes, and the errors the portal sees.
#include "settings/autostart.hpp"

#include "fake_platform.hpp"
#include "file_io.hpp"
#include "temp_home.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The exact file text: eight lines with no newline after the last. Exec holds the program path and
// its arguments.
std::string expected_entry(const std::string& exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Korvane Ops\n"
           "Comment=Korvane Ops startup script\n"
           "Exec="
        + exec
        + "\n"
          "StartupNotify=false\n"
          "Terminal=false";
}

// Each test gets a fresh temporary home and fake platform. The entry path is fixed under HOME's
// .config/autostart.
class AutostartTest : public ::testing::Test {
protected:
    // The fake process's executable and AppImage path are set before the app is made, so the code
    // under test reads them from the platform.
    std::unique_ptr<App> make_app(std::optional<std::string> appimage = std::nullopt,
        std::string executable = "/opt/korvane/korvane-ops")
    {
        platform.process.executable = std::move(executable);
        platform.process.appimage = std::move(appimage);
        return platform.make_app();
    }

    fake::TempHome home;
    fake::FakePlatform platform;
    fs::path entry = home.home / ".config/autostart/Korvane Ops.desktop";
};

// Exec names the AppImage when it is set, non-empty and valid UTF-8, and otherwise names the
// executable. "--hidden" is always appended. A path with a blank is double-quoted, and "%" is
// doubled, so "/opt/100%/" becomes "/opt/100%%/".
TEST_F(AutostartTest, EnableWritesTheEightLinesWithTheProgramPath)
{
    struct Case {
        const char* name;
        std::optional<std::string> appimage;
        std::string executable;
        std::string exec;
    } const cases[] = {
        { "executable", std::nullopt, "/opt/korvane/korvane-ops", "/opt/korvane/korvane-ops --hidden" },
        { "AppImage instead of the executable", "/home/u/Apps/Korvane.AppImage", "/tmp/.mount_x/korvane-ops",
            "/home/u/Apps/Korvane.AppImage --hidden" },
        { "AppImage that is not UTF-8", "/home/u/Apps/\xff.AppImage", "/opt/korvane/korvane-ops",
            "/opt/korvane/korvane-ops --hidden" },
        { "AppImage set but empty", "", "/opt/korvane/korvane-ops", "/opt/korvane/korvane-ops --hidden" },
        { "path with a blank is quoted", "/home/u/My Apps/Korvane.AppImage", "/opt/korvane/korvane-ops",
            "\"/home/u/My Apps/Korvane.AppImage\" --hidden" },
        { "percent is doubled", std::nullopt, "/opt/100%/korvane-ops", "/opt/100%%/korvane-ops --hidden" },
    };
    for (auto const& c : cases) {
        auto app = make_app(c.appimage, c.executable);
        ASSERT_TRUE(autostart_enable(*app)) << c.name;
        EXPECT_EQ(test::read_file(entry), expected_entry(c.exec)) << c.name;
        EXPECT_EQ(autostart_is_enabled(*app), true) << c.name;
        // The file mode must be 0644 whatever the test process's umask is. Only the permission
        // bits are compared.
        struct stat info {};
        ASSERT_EQ(::stat(entry.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 0777, 0644u) << c.name;
    }
}

// XDG_CONFIG_HOME is ignored: the entry goes under HOME and the other folder is never created.
TEST_F(AutostartTest, EntryStaysUnderHomeWhateverXdgConfigHomeSays)
{
    home.set("XDG_CONFIG_HOME", (home.root / "elsewhere").string());
    auto app = make_app();
    ASSERT_TRUE(autostart_enable(*app));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(home.root / "elsewhere"));
}

TEST_F(AutostartTest, HomeFallsBackToTheUserDatabase)
{
    passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user && user->pw_dir);
    fs::path expected = fs::path(user->pw_dir) / ".config/autostart/Korvane Ops.desktop";
    // HOME unset and HOME empty must both fall back to the home directory in the user database.
    for (std::optional<std::string> value : { std::optional<std::string>(), std::optional<std::string>("") }) {
        home.set("HOME", value);
        EXPECT_EQ(autostart_entry_path(), expected) << (value ? "HOME empty" : "HOME unset");
    }
}

// Disabling without an entry succeeds. autostart_is_enabled tests only whether the file exists, so
// any file at the path counts as enabled.
TEST_F(AutostartTest, DisableRemovesAnyEntryAndSucceedsWithoutOne)
{
    auto app = make_app();
    ASSERT_TRUE(autostart_disable(*app));
    EXPECT_EQ(autostart_is_enabled(*app), false);

    // Written by hand: its content is never read back.
    test::write_file(entry, "not a desktop entry at all");
    EXPECT_EQ(autostart_is_enabled(*app), true);
    ASSERT_TRUE(autostart_disable(*app));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart_is_enabled(*app), false);
}

// A regular file where a directory is needed makes enabling fail with ENOTDIR. The error message
// is exactly the system's strerror text.
TEST_F(AutostartTest, FailuresCarryTheSystemsText)
{
    struct Case {
        const char* name;
        const char* file_in_the_way; // relative to HOME, made a regular file
        bool enable;
        int error;
    } const cases[] = {
        { "autostart directory is a file", ".config/autostart", true, ENOTDIR },
        { "config directory is a file", ".config", true, ENOTDIR },
    };
    for (auto const& c : cases) {
        // The config tree is cleared before each case, so the file placed by one case does not
        // affect the next.
        fs::remove_all(home.home / ".config");
        test::write_file(home.home / c.file_in_the_way, "x");
        auto app = make_app();
        auto result = c.enable ? autostart_enable(*app) : autostart_disable(*app);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, std::strerror(c.error)) << c.name;
    }

    // An entry that cannot be removed.
    fs::remove_all(home.home / ".config");
    // The entry path is made a non-empty directory. It exists, so it reads as enabled, but
    // removing it fails with EISDIR.
    fs::create_directories(entry / "inside");
    auto app = make_app();
    EXPECT_EQ(autostart_is_enabled(*app), true);
    auto removed = autostart_disable(*app);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, std::strerror(EISDIR));
}

} // namespace
} // namespace kv
