// The autostart entry as the desktop reads it: GLib loads the written file,
// expands the field codes and splits the Exec line, and for paths GLib can
// launch, the desktop's own launcher starts the program with exactly its path
// and "--hidden".
#include "settings/autostart.hpp"
#include "file_io.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Field-code expansion as the desktop does it when no files or URLs are
// passed: "%%" is a percent sign, every other code expands to nothing.
std::string expand_field_codes(const std::string& exec)
{
    std::string out;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%') {
            out += exec[i];
            continue;
        }
        if (++i < exec.size() && exec[i] == '%')
            out += '%';
    }
    return out;
}

// The argument vector the desktop derives from the entry's Exec line.
std::vector<std::string> desktop_argv(const fs::path& entry)
{
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
        gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &error);
        gchar** words = nullptr;
        if (exec && g_shell_parse_argv(expand_field_codes(exec).c_str(), nullptr, &words, &error)) {
            for (gchar** word = words; *word; ++word)
                argv.emplace_back(*word);
            g_strfreev(words);
        }
        g_free(exec);
    }
    if (error) {
        ADD_FAILURE() << "GLib could not read " << entry << ": " << error->message;
        g_error_free(error);
    }
    g_key_file_free(file);
    return argv;
}

class AutostartDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / "autostart-programs";
        fs::remove_all(root);
        fs::create_directories(root);
        auto path = autostart_entry_path();
        ASSERT_TRUE(path);
        entry = *path;
    }
    void TearDown() override { fs::remove_all(root); }

    // An executable shell script at `program` that records how it was started.
    void make_recording_program(const fs::path& program, const fs::path& record)
    {
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << ".part' && mv '"
                               << record.string() << ".part' '" << record.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    fs::path root;
    fs::path entry;
};

TEST_F(AutostartDesktopTest, TheDesktopStartsThePathThatWasWritten)
{
    struct Case {
        const char* name;
        const char* program; // below the test's directory
    } const cases[] = {
        { "plain", "korvane-ops" },
        { "blank", "My Apps/Korvane Ops.AppImage" },
        { "percent alone", "50%off/korvane%20ops" },
        { "percent and blank", "100% sure/Korvane Ops" },
        { "double and single quotes", "say \"hi\"/it's here" },
        { "dollar and backticks", "$HOME and `date`/run" },
        { "backslash", "back\\slash/run\\me" },
        { "shell operators", "a;b&c|d<e>f*g?h#i~j(k)/run" },
        { "tab and line feed", "tab\there/line\nfeed" },
        { "non-ASCII", "Ärger ünd Öl/run" },
    };
    for (auto const& c : cases) {
        fs::path program = root / c.program;
        fs::path record = root / "record";
        fs::remove(record);
        make_recording_program(program, record);

        Platform platform;
        platform.process.executable = "/nonexistent/korvane-ops";
        platform.process.appimage = program.string();
        App app(platform);
        ASSERT_TRUE(autostart_enable(app)) << c.name;

        EXPECT_EQ(desktop_argv(entry), (std::vector<std::string> { program.string(), "--hidden" })) << c.name;

        // GLib's loader checks that the program exists before it expands the
        // field codes, so it refuses a correctly written "%%" in the path;
        // those paths are covered by the parsing check above.
        if (program.string().find('%') != std::string::npos)
            continue;
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << c.name;
        GError* error = nullptr;
        bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        EXPECT_TRUE(launched) << c.name << ": " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        g_object_unref(info);
        if (!launched)
            continue;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(record)) << c.name << ": the program was not started";
        EXPECT_EQ(test::read_file(record), program.string() + "\n--hidden\n") << c.name;
    }
}

} // namespace
} // namespace kv
