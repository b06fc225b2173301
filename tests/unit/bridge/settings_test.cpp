// The close behaviour in settings.json and desktop_settings_set, on real files
// in a temporary home, through the command table as the page reaches it.
#include "settings/autostart.hpp"
#include "bridge/dispatcher.hpp"
#include "settings/kv_store.hpp"
#include "settings/settings_store.hpp"
#include "app/shell_state.hpp"

#include "command_call.hpp"
#include "fake_platform.hpp"
#include "file_io.hpp"
#include "temp_home.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Records every check-mark change; can be made to fail them.
class RecordingItem final : public TrayItem {
public:
    Result<void> set_text(const std::string&) override { return {}; }
    Result<void> set_checked(bool checked) override
    {
        checks.push_back(checked);
        if (failing)
            return fail("menu item gone");
        return {};
    }
    Result<void> set_enabled(bool) override { return {}; }
    std::vector<bool> checks;
    bool failing = false;
};

enum class Tray { Handles, NoHandles, FailingHandles };

class SettingsTest : public ::testing::Test {
protected:
    // A fresh run: the store loads settings.json again on its first open.
    void start_run(Tray tray = Tray::Handles)
    {
        AppBuilder builder;
        builder.service(std::make_shared<KeyValueStoreService>());
        // Each run gets a new key-value store, so whatever the previous run held is dropped and
        // settings.json is read again.
        builder.service(std::make_shared<AutostartService>(autostart_start_args));
        builder.manage<Shell>(*url::Url::parse("https://www.korvane.example/"));
        auto built = builder.build(platform.platform());
        // An ASSERT here returns only from start_run; the calling test continues with the app it
        // held before.
        ASSERT_TRUE(built && built->app);
        app = std::move(built->app);
        keep = std::make_shared<RecordingItem>();
        autostart = std::make_shared<RecordingItem>();
        // Both recorders fail together or neither does.
        keep->failing = autostart->failing = tray == Tray::FailingHandles;
        // The recorders go into the second and third slots of TrayHandles; tests read the
        // close-behaviour mark from keep and the autostart mark from autostart.
        if (tray != Tray::NoHandles)
            app->state_of<Shell>()->tray.with([&](auto& t) { t = TrayHandles { nullptr, keep, autostart, nullptr }; });
    }

    test::CommandOutcome settings_set(const json& args)
    {
        auto outcome = test::call_command(*app, "desktop_settings_set", args);
        // Reported without stopping, so the file and mark checks still run when the command never
        // settles.
        EXPECT_TRUE(outcome.settled);
        return outcome;
    }

    // closeAction as written in the file, or nullopt when there is no file.
    std::optional<json> stored_close_action()
    {
        if (!fs::exists(settings))
            return std::nullopt;
        // A file lacking closeAction gives a null JSON value, distinct from nullopt for a missing
        // file.
        return json::parse(test::read_file(settings)).value("closeAction", json());
    }

    fake::TempHome home;
    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    std::shared_ptr<RecordingItem> keep;
    std::shared_ptr<RecordingItem> autostart;
    // Computed from home.home; home is declared first and is therefore already set up.
    fs::path settings = home.home / ".local/share/org.korvane.ops/settings.json";
    fs::path entry = home.home / ".config/autostart/Korvane Ops.desktop";
};

// Only the exact string "quit" under closeAction reads as quit; a missing file, another type,
// other casing, another key or malformed JSON all read as not quit instead of failing.
TEST_F(SettingsTest, CloseBehaviourIsQuitOnlyForTheExactString)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool quit;
    } const cases[] = {
        { "no file", std::nullopt, false },
        { "quit", R"({"closeAction":"quit"})", true },
        { "tray", R"({"closeAction":"tray"})", false },
        { "number 1", R"({"closeAction":1})", false },
        { "true", R"({"closeAction":true})", false },
        { "upper case", R"({"closeAction":"Quit"})", false },
        { "other key", R"({"close":"quit"})", false },
        { "malformed", R"({"closeAction":"quit")", false },
    };
    for (auto const& c : cases) {
        // Only the data directory is removed, so each case starts without a settings file, and the
        // new run loads whatever the case wrote.
        fs::remove_all(settings.parent_path());
        if (c.file)
            test::write_file(settings, *c.file);
        start_run();
        EXPECT_EQ(read_close_action_quit(*app), c.quit) << c.name;
    }
}

TEST_F(SettingsTest, WriteReplacesAnyOtherValueAndKeepsTheOtherKeys)
{
    // Unrelated keys surround a closeAction of the wrong type, which reads as not quit.
    test::write_file(settings, R"({"theme":"dark","closeAction":1,"window":{"w":3}})");
    start_run();
    EXPECT_FALSE(read_close_action_quit(*app));
    write_close_action(*app, true);
    EXPECT_TRUE(read_close_action_quit(*app));
    // The expected text shows the output format: two-space indentation, a trailing newline, the
    // original key order, and closeAction replaced in place.
    EXPECT_EQ(test::read_file(settings), "{\n  \"theme\": \"dark\",\n  \"closeAction\": \"quit\",\n  \"window\": {\n    \"w\": 3\n  }\n}\n");

    // A new run reloads the file written above, so the write reached disk.
    start_run();
    EXPECT_TRUE(read_close_action_quit(*app));
    write_close_action(*app, false);
    // Compared as parsed JSON, so only the content counts here; false is stored as "tray".
    EXPECT_EQ(json::parse(test::read_file(settings)),
        json::parse(R"({"theme":"dark","closeAction":"tray","window":{"w":3}})"));
}

TEST_F(SettingsTest, ZoomIsReadOnlyAsANumberAndWrittenBesideTheOtherKeys)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        // nullopt whenever no number is stored, as with a missing file, an older file without
        // zoom, a string or null.
        std::optional<double> zoom;
    } const cases[] = {
        { "no file", std::nullopt, std::nullopt },
        { "file of an older version", R"({"closeAction":"quit"})", std::nullopt },
        { "number", R"({"zoom":1.25})", 1.25 },
        { "whole number", R"({"zoom":2})", 2.0 },
        { "text", R"({"zoom":"1.25"})", std::nullopt },
        { "null", R"({"zoom":null})", std::nullopt },
    };
    for (auto const& c : cases) {
        fs::remove_all(settings.parent_path());
        if (c.file)
            test::write_file(settings, *c.file);
        start_run();
        EXPECT_EQ(read_zoom(*app), c.zoom) << c.name;
    }

    // After the read cases, a write must add zoom beside the existing keys without dropping either
    // of them.
    test::write_file(settings, R"({"closeAction":"quit","theme":"dark"})");
    start_run();
    write_zoom(*app, 1.1);
    EXPECT_EQ(json::parse(test::read_file(settings)), json::parse(R"({"closeAction":"quit","theme":"dark","zoom":1.1})"));
    start_run();
    // Compared exactly, so 1.1 must survive being written as JSON text and parsed back in the next
    // run.
    EXPECT_EQ(read_zoom(*app), 1.1);
    // Writing the zoom left the close behaviour intact.
    EXPECT_TRUE(read_close_action_quit(*app));
}

TEST_F(SettingsTest, SettingsSetAppliesEachGivenSettingInOrder)
{
    // Each setup places one obstacle: a file at the autostart directory, a directory at the entry
    // path, or a file at the settings directory.
    enum class Setup { Nothing, AutostartDirIsAFile, EntryIsADirectory, DataDirIsAFile };
    struct Case {
        const char* name;
        Setup setup;
        const char* args;
        std::optional<std::string> error; // nullopt: settles with null
        std::optional<json> stored; // closeAction in the file; nullopt: no file
        // Marks in call order; "quit" clears the keep mark and "tray" sets it.
        std::vector<bool> keep_checks;
        std::vector<bool> autostart_checks;
        bool entry;
    } const cases[] = {
        { "nothing given", Setup::Nothing, "{}", std::nullopt, std::nullopt, {}, {}, false },
        { "quit", Setup::Nothing, R"({"closeAction":"quit"})", std::nullopt, "quit", { false }, {}, false },
        { "tray", Setup::Nothing, R"({"closeAction":"tray"})", std::nullopt, "tray", { true }, {}, false },
        { "Quit is not quit", Setup::Nothing, R"({"closeAction":"Quit"})", std::nullopt, std::nullopt, {}, {}, false },
        { "minimize is ignored", Setup::Nothing, R"({"closeAction":"minimize"})", std::nullopt, std::nullopt, {}, {},
            false },
        { "no trimming", Setup::Nothing, R"({"closeAction":" quit"})", std::nullopt, std::nullopt, {}, {}, false },
        { "null close action", Setup::Nothing, R"({"closeAction":null})", std::nullopt, std::nullopt, {}, {}, false },
        { "autostart on", Setup::Nothing, R"({"autostart":true})", std::nullopt, std::nullopt, {}, { true }, true },
        { "autostart off without an entry", Setup::Nothing, R"({"autostart":false})", std::nullopt, std::nullopt, {},
            { false }, false },
        { "both", Setup::Nothing, R"({"autostart":true,"closeAction":"quit"})", std::nullopt, "quit", { false },
            { true }, true },
        { "autostart fails after the close behaviour was applied", Setup::AutostartDirIsAFile,
            R"({"closeAction":"quit","autostart":true})", std::strerror(ENOTDIR), "quit", { false }, {}, false },
        { "disable fails", Setup::EntryIsADirectory, R"({"closeAction":"tray","autostart":false})",
            std::strerror(EISDIR), "tray", { true }, {}, true },
        // The page is told, and autostart is not tried; the value still holds
        // for this run (the mark follows it).
        { "the settings cannot be saved", Setup::DataDirIsAFile, R"({"closeAction":"quit","autostart":true})",
            std::strerror(ENOTDIR), std::nullopt, { false }, {}, false },
    };
    // Home is wiped and recreated, and the obstacle is placed before start_run, so neither files
    // nor in-memory values from the previous case remain.
    for (auto const& c : cases) {
        fs::remove_all(home.home);
        fs::create_directories(home.home);
        if (c.setup == Setup::AutostartDirIsAFile)
            test::write_file(entry.parent_path(), "in the way");
        if (c.setup == Setup::EntryIsADirectory)
            fs::create_directories(entry / "inside");
        if (c.setup == Setup::DataDirIsAFile)
            test::write_file(settings.parent_path(), "in the way");
        start_run();

        auto outcome = settings_set(json::parse(c.args));
        // Unrecognised closeAction values ("Quit", "minimize", " quit", null) are ignored; the
        // call settles with null and nothing is written or marked.
        if (c.error) {
            EXPECT_FALSE(outcome.ok) << c.name;
            // File errors name the path first; the reason ends the text.
            EXPECT_TRUE(outcome.error.ends_with(*c.error)) << c.name << ": " << outcome.error;
        } else {
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
            EXPECT_EQ(outcome.value, nullptr) << c.name;
        }
        // With the data directory blocked the settings file cannot exist, so the value the running
        // app holds is checked instead.
        if (c.setup != Setup::DataDirIsAFile)
            EXPECT_EQ(stored_close_action(), c.stored) << c.name;
        else
            EXPECT_TRUE(read_close_action_quit(*app)) << c.name;
        EXPECT_EQ(keep->checks, c.keep_checks) << c.name;
        EXPECT_EQ(autostart->checks, c.autostart_checks) << c.name;
        // fs::exists is also true for a directory, so the failed disable still expects an entry.
        EXPECT_EQ(fs::exists(entry), c.entry) << c.name;
    }
}

TEST_F(SettingsTest, MissingOrFailingTrayHandlesDoNotStopTheCommand)
{
    // Missing handles and failing check marks must both leave the command successful, with the
    // file and the entry written.
    for (Tray tray : { Tray::NoHandles, Tray::FailingHandles }) {
        fs::remove_all(home.home);
        fs::create_directories(home.home);
        start_run(tray);
        auto outcome = settings_set(json::parse(R"({"closeAction":"quit","autostart":true})"));
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(stored_close_action(), "quit");
        EXPECT_TRUE(fs::exists(entry));
    }
}

// The second start_run builds a new app that reads the file again, so the value must have been
// saved to disk.
TEST_F(SettingsTest, ACloseBehaviourChangeOutlivesTheRun)
{
    start_run();
    ASSERT_TRUE(settings_set(json::parse(R"({"closeAction":"quit"})")).ok);
    start_run();
    EXPECT_TRUE(read_close_action_quit(*app));
}

} // namespace
} // namespace kv
