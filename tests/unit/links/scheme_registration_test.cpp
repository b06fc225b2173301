// Registering the link scheme: the handler entry in a temporary data
// directory, its update rules, the quoting of the program path and the
// desktop commands.
#include "links/scheme_registration.hpp"

#include "fake_command_runner.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as written, so comparisons see every line feed.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the parent directories first, because the applications or config directory may not exist
// yet in a fresh temporary root.
void write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before any later
    // read.
    std::ofstream(path, std::ios::binary) << content;
}

// The return value of stat is not checked; on failure the zero-initialised struct yields inode 0.
ino_t inode_of(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Each test gets its own fresh directory from mkdtemp, and TearDown removes it. The program path
// contains a blank so that every test also exercises the quoting of Exec.
class SchemeRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/kvops-scheme-XXXXXX";
        root = ::mkdtemp(pattern);
        registration.applications_dir = root / "data" / "applications";
        registration.file_name = "korvane-ops-handler.desktop";
        registration.name = "Korvane Ops";
        registration.program = "/opt/Korvane Ops/korvane-ops";
        registration.scheme = "korvane-ops";
        entry = registration.applications_dir / registration.file_name;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path entry;
    SchemeRegistration registration;
    fake::FakeCommandRunner runner;
};

// A new entry is exactly seven lines, with the quoted program followed by %u. Then two commands
// run in order: update-desktop-database on the applications directory, then xdg-mime default with
// the file name and the MIME type.
TEST_F(SchemeRegistrationTest, NewEntryIsTheSevenLinesThenTheDesktopCommands)
{
    ASSERT_TRUE(register_scheme(registration, runner));
    EXPECT_EQ(read(entry),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvane Ops\n"
        "Exec=\"/opt/Korvane Ops/korvane-ops\" %u\n"
        "Terminal=false\n"
        "MimeType=x-scheme-handler/korvane-ops\n"
        "NoDisplay=true\n");
    EXPECT_EQ(runner.runs,
        (std::vector<std::vector<std::string>> {
            { "update-desktop-database", registration.applications_dir.string() },
            { "xdg-mime", "default", "korvane-ops-handler.desktop", "x-scheme-handler/korvane-ops" },
        }));
}

// An existing entry is edited, not replaced. Comments, localised keys, blank lines and other
// groups stay as they were. A MimeType list without a final semicolon gains ";" plus our type plus
// ";". Terminal and NoDisplay are not added.
TEST_F(SchemeRegistrationTest, ExistingEntryKeepsItsKeysAndGainsTheType)
{
    const std::string before = "# written by hand\n"
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Korvane Ops\n"
                               "Name[de]=Korvane Ops (Deutsch)\n"
                               "Exec=\"/opt/Korvane Ops/korvane-ops\" %u\n"
                               "MimeType=text/plain\n"
                               "Icon=korvane\n"
                               "\n"
                               "[Desktop Action extra]\n"
                               "Exec=other\n";
    write(entry, before);
    ASSERT_TRUE(register_scheme(registration, runner));
    EXPECT_EQ(read(entry),
        "# written by hand\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvane Ops\n"
        "Name[de]=Korvane Ops (Deutsch)\n"
        "Exec=\"/opt/Korvane Ops/korvane-ops\" %u\n"
        "MimeType=text/plain;x-scheme-handler/korvane-ops;\n"
        "Icon=korvane\n"
        "\n"
        "[Desktop Action extra]\n"
        "Exec=other\n");
    // The two desktop commands still run after an edit.
    EXPECT_EQ(runner.runs.size(), 2u);
}

// Only the Exec value changes when the program moves; it is quoted again from the new path.
TEST_F(SchemeRegistrationTest, MovedProgramGetsItsExecUpdated)
{
    ASSERT_TRUE(register_scheme(registration, runner));
    registration.program = "/home/op/Apps/Korvane-Ops.AppImage";
    ASSERT_TRUE(register_scheme(registration, runner));
    EXPECT_EQ(read(entry),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvane Ops\n"
        "Exec=\"/home/op/Apps/Korvane-Ops.AppImage\" %u\n"
        "Terminal=false\n"
        "MimeType=x-scheme-handler/korvane-ops\n"
        "NoDisplay=true\n");
}

// An unchanged entry keeps its inode, which shows the file was not written again.
TEST_F(SchemeRegistrationTest, UnchangedEntryIsNotRewritten)
{
    ASSERT_TRUE(register_scheme(registration, runner));
    ino_t first = inode_of(entry);
    ASSERT_TRUE(register_scheme(registration, runner));
    // An atomic rewrite would have renamed a new file over it.
    EXPECT_EQ(inode_of(entry), first);
    // The desktop commands still run at every start.
    EXPECT_EQ(runner.runs.size(), 4u);
}

// With mimeapps_list set, each command runs only when its result is missing. The database command
// is skipped when mimeinfo.cache lists our file anywhere for our type. xdg-mime is skipped only
// when [Default Applications] names our file first; being second, or listed only under [Added
// Associations], is not enough. A changed entry runs both commands regardless.
TEST_F(SchemeRegistrationTest, AnUnchangedEntryRunsOnlyWhatIsMissing)
{
    const std::string cache_ok = "[MIME Cache]\nx-scheme-handler/korvane-ops=other.desktop;korvane-ops-handler.desktop;\n";
    const std::string default_ok = "[Added Associations]\nx-scheme-handler/korvane-ops=other.desktop;\n"
                                   "[Default Applications]\nx-scheme-handler/korvane-ops=korvane-ops-handler.desktop\n";
    struct Case {
        const char* name;
        std::optional<std::string> cache; // nullopt: no file
        std::optional<std::string> defaults;
        bool move_program; // the entry changes
        // Tools the fake runner reports as not installed.
        std::set<std::string> missing;
        std::vector<std::string> programs_run;
    } const cases[] = {
        { "everything in place: nothing runs", cache_ok, default_ok, false, {}, {} },
        { "no database cache", std::nullopt, default_ok, false, {}, { "update-desktop-database" } },
        { "the cache lists another entry only", "[MIME Cache]\nx-scheme-handler/korvane-ops=other.desktop;\n",
            default_ok, false, {}, { "update-desktop-database" } },
        { "no default recorded", cache_ok, std::nullopt, false, {}, { "xdg-mime" } },
        { "another program is the default",
            cache_ok, "[Default Applications]\nx-scheme-handler/korvane-ops=other.desktop;korvane-ops-handler.desktop;\n",
            false, {}, { "xdg-mime" } },
        { "ours only under added associations",
            cache_ok, "[Added Associations]\nx-scheme-handler/korvane-ops=korvane-ops-handler.desktop;\n", false, {},
            { "xdg-mime" } },
        { "a changed entry runs both", cache_ok, default_ok, true, {}, { "update-desktop-database", "xdg-mime" } },
        { "no database tool, default in place", std::nullopt, default_ok, false, { "update-desktop-database" }, {} },
    };
    for (auto const& c : cases) {
        // Each row starts from an empty root: the first run creates the entry, the row's cache and
        // defaults files are written, and only the second run is recorded.
        fs::remove_all(root);
        registration.program = "/opt/Korvane Ops/korvane-ops";
        registration.mimeapps_list = root / "config" / "mimeapps.list";
        fake::FakeCommandRunner first;
        ASSERT_TRUE(register_scheme(registration, first)) << c.name;
        if (c.cache)
            write(registration.applications_dir / "mimeinfo.cache", *c.cache);
        if (c.defaults)
            write(registration.mimeapps_list, *c.defaults);
        // Moving the program changes Exec, making the second run an entry change.
        if (c.move_program)
            registration.program = "/home/op/Apps/Korvane-Ops.AppImage";
        fake::FakeCommandRunner again;
        again.missing = c.missing;
        ASSERT_TRUE(register_scheme(registration, again)) << c.name;
        std::vector<std::string> programs;
        // Only program names are compared, not their arguments.
        for (auto const& run : again.runs)
            programs.push_back(run.at(0));
        EXPECT_EQ(programs, c.programs_run) << c.name;
    }
}

// A missing database tool is skipped without error. If it fails, registration stops before
// xdg-mime. Either failure's message is returned unchanged. No mimeapps_list is set here, so both
// commands are always attempted.
TEST_F(SchemeRegistrationTest, DesktopCommandRules)
{
    struct Case {
        const char* name;
        std::set<std::string> missing;
        std::map<std::string, std::string> failures;
        std::vector<std::string> programs_run;
        std::optional<std::string> error;
    } const cases[] = {
        { "database tool not installed: skipped", { "update-desktop-database" }, {}, { "xdg-mime" }, std::nullopt },
        { "database tool fails: registration stops", {}, { { "update-desktop-database", "exit 1" } },
            { "update-desktop-database" }, "exit 1" },
        { "xdg-mime fails", {}, { { "xdg-mime", "xdg-mime exited with status 3" } },
            { "update-desktop-database", "xdg-mime" }, "xdg-mime exited with status 3" },
    };
    for (auto const& c : cases) {
        fake::FakeCommandRunner planned;
        planned.missing = c.missing;
        planned.failures = c.failures;
        auto result = register_scheme(registration, planned);
        std::vector<std::string> programs;
        for (auto const& run : planned.runs)
            programs.push_back(run.at(0));
        EXPECT_EQ(programs, c.programs_run) << c.name;
        // Turns success into nullopt and failure into its message, so one comparison covers both
        // outcomes.
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message), c.error) << c.name;
    }
}

// Text without a [Desktop Entry] group fails registration, leaves the file byte for byte as it
// was, and runs no command.
TEST_F(SchemeRegistrationTest, TextThatIsNoDesktopEntryIsLeftAlone)
{
    write(entry, "just some text\n");
    auto result = register_scheme(registration, runner);
    ASSERT_FALSE(result);
    EXPECT_EQ(read(entry), "just some text\n");
    EXPECT_TRUE(runner.runs.empty());
}

// updated_handler_entry gives nullopt when nothing needs changing, and otherwise the new text.
// Only keys in [Desktop Entry] count, and blanks around "=" still match. Missing keys are added at
// the end of that group, before a trailing blank line or the next group header, with MimeType
// before Exec. A missing final line feed is supplied.
TEST(HandlerEntryUpdate, OnlyMimeTypeAndExecChange)
{
    const std::string mime = "x-scheme-handler/korvane-ops";
    const std::string exec = "\"/usr/bin/korvane-ops\" %u";
    struct Case {
        const char* name;
        std::string before;
        // nullopt means the entry already holds both values.
        std::optional<std::string> after; // nullopt: unchanged
    } const cases[] = {
        { "complete", "[Desktop Entry]\nExec=" + exec + "\nMimeType=" + mime + "\n", std::nullopt },
        { "type among others", "[Desktop Entry]\nExec=" + exec + "\nMimeType=a/b;" + mime + ";c/d;\n", std::nullopt },
        { "list without a final semicolon", "[Desktop Entry]\nExec=" + exec + "\nMimeType=a/b\n",
            "[Desktop Entry]\nExec=" + exec + "\nMimeType=a/b;" + mime + ";\n" },
        { "no MimeType key", "[Desktop Entry]\nExec=" + exec + "\nName=x\n\n",
            "[Desktop Entry]\nExec=" + exec + "\nName=x\nMimeType=" + mime + ";\n\n" },
        { "other Exec", "[Desktop Entry]\nExec=/old/path %u\nMimeType=" + mime + "\n",
            "[Desktop Entry]\nExec=" + exec + "\nMimeType=" + mime + "\n" },
        { "no Exec key", "[Desktop Entry]\nMimeType=" + mime + "\n",
            "[Desktop Entry]\nMimeType=" + mime + "\nExec=" + exec + "\n" },
        { "keys of another group do not count",
            "[Desktop Entry]\nName=x\n[Other]\nExec=" + exec + "\nMimeType=" + mime + "\n",
            "[Desktop Entry]\nName=x\nMimeType=" + mime + ";\nExec=" + exec + "\n[Other]\nExec=" + exec
                + "\nMimeType=" + mime + "\n" },
        { "blanks around the equals sign", "[Desktop Entry]\nExec = " + exec + "\nMimeType = " + mime + "\n",
            std::nullopt },
        { "missing final line feed", "[Desktop Entry]\nExec=/old %u",
            "[Desktop Entry]\nExec=" + exec + "\nMimeType=" + mime + ";\n" },
    };
    for (auto const& c : cases) {
        auto result = updated_handler_entry(c.before, mime, exec);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.after) << c.name;
    }
}

// Inside the double quotes, a quote, backtick, dollar or backslash gets a backslash. The whole
// value then has its backslashes doubled for the desktop file's string escaping, so a quote
// becomes \" and then \\". A percent is doubled so that "%u" inside the path is not read as the
// field code. A line feed is written as backslash-n, so it cannot start a new key.
TEST(HandlerExecValue, QuotesThePathForTheDesktop)
{
    struct Case {
        const char* name;
        const char* program;
        // Raw strings show the text exactly as it stands in the file.
        const char* exec; // as it stands in the file
    } const cases[] = {
        { "plain", "/usr/bin/korvane-ops", R"("/usr/bin/korvane-ops" %u)" },
        { "blank", "/opt/Korvane Ops/run", R"("/opt/Korvane Ops/run" %u)" },
        { "double quote", "/opt/a\"b", R"("/opt/a\\"b" %u)" },
        { "backtick", "/opt/a`b", R"("/opt/a\\`b" %u)" },
        { "dollar", "/opt/$HOME", R"("/opt/\\$HOME" %u)" },
        { "backslash", "/opt/a\\b", R"("/opt/a\\\\b" %u)" },
        { "percent", "/opt/100%u", R"("/opt/100%%u" %u)" },
        { "line feed cannot start a new key", "/opt/a\nMimeType=x/y", R"("/opt/a\nMimeType=x/y" %u)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(handler_exec_value(c.program), c.exec) << c.name;
}

// An absolute XDG_DATA_HOME gives its own "applications" directory. A relative one is ignored in
// favour of HOME + "/.local/share/applications". An AppImage path, when present, is taken as the
// program over the executable. An empty display name falls back to the scheme. The file name is
// the scheme plus "-handler.desktop".
TEST(SchemeRegistrationFor, DataDirectoryExecutableNameAndProgram)
{
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied before setenv runs, because setenv may invalidate the pointers getenv returned.
    std::string xdg = saved_xdg ? saved_xdg : "";
    std::string home = saved_home ? saved_home : "";

    ProcessInfo process { { "/opt/korvane/korvane-ops" }, "/opt/korvane/korvane-ops", std::nullopt, "" };
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    ::setenv("HOME", "/home/op", 1);
    auto plain = scheme_registration_for(process, "Korvane Ops", "korvane-ops");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->applications_dir, "/xdg/data/applications");
    EXPECT_EQ(plain->file_name, "korvane-ops-handler.desktop");
    EXPECT_EQ(plain->program, "/opt/korvane/korvane-ops");
    EXPECT_EQ(plain->mime_type(), "x-scheme-handler/korvane-ops");

    process.appimage = "/home/op/Korvane.AppImage";
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    auto appimage = scheme_registration_for(process, "", "korvane-ops");
    ASSERT_TRUE(appimage);
    EXPECT_EQ(appimage->applications_dir, "/home/op/.local/share/applications");
    EXPECT_EQ(appimage->program, "/home/op/Korvane.AppImage");
    EXPECT_EQ(appimage->name, "korvane-ops");


    // Restores each variable, or unsets it if it was not set before the test.
    saved_xdg ? ::setenv("XDG_DATA_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    saved_home ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

} // namespace
} // namespace kv
