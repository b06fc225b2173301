// desktop_settings_set on real files in a temporary home, through the command
// table as the page reaches it.
#include "app/policy.hpp"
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
    // The requested state is recorded before any failure is returned, so checks lists every
    // attempt, including the ones that failed.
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

// Handles installs both recorders, NoHandles leaves the tray state as the builder made it, and
// FailingHandles installs recorders whose set_checked returns an error.
enum class Tray { Handles, NoHandles, FailingHandles };

class SettingsTest : public ::testing::Test {
protected:
    // A fresh run: the store loads settings.json again on its first open.
    void start_run(Tray tray = Tray::Handles)
    {
        // Each run builds a new app with a new key-value store, so settings.json is read from disk
        // again rather than taken from the previous run.
        AppBuilder builder;
        builder.service(std::make_shared<KeyValueStoreService>());
        builder.service(std::make_shared<AutostartService>(autostart_start_args));
        builder.manage<Shell>(*url::Url::parse("https://www.korvane.example/"));
        // The policy member is passed in here, so a test must set it before calling start_run for
        // it to apply.
        builder.manage<Policy>(policy);
        auto built = builder.build(platform.platform());
        // An ASSERT in a helper returns only from start_run; the test itself goes on with whatever
        // app it held before.
        ASSERT_TRUE(built && built->app);
        app = std::move(built->app);
        keep = std::make_shared<RecordingItem>();
        autostart = std::make_shared<RecordingItem>();
        // Both recorders fail together or neither does.
        keep->failing = autostart->failing = tray == Tray::FailingHandles;
        // The recorders fill the second and third slots of TrayHandles; the tests read the
        // close-behaviour mark from keep and the autostart mark from autostart.
        if (tray != Tray::NoHandles)
            app->state_of<Shell>()->tray.with([&](auto& t) { t = TrayHandles { nullptr, keep, autostart, nullptr }; });
    }

    test::CommandOutcome settings_set(const json& args)
    {
        auto outcome = test::call_command(*app, "desktop_settings_set", args);
        // EXPECT rather than ASSERT, so an unsettled call is reported while the file and mark
        // checks still run.
        EXPECT_TRUE(outcome.settled);
        return outcome;
    }

    // closeAction as written in the file, or nullopt when there is no file.
    std::optional<json> stored_close_action()
    {
        if (!fs::exists(settings))
            return std::nullopt;
        // A file without closeAction yields a null JSON value, which differs from the nullopt
        // returned when there is no file.
        return json::parse(test::read_file(settings)).value("closeAction", json());
    }

    fake::TempHome home;
    fake::FakePlatform platform;
    Policy policy; // of the next run
    std::unique_ptr<App> app;
    std::shared_ptr<RecordingItem> keep;
    std::shared_ptr<RecordingItem> autostart;
    // Built from home.home; home is declared first, so it is already set up when these paths are
    // computed.
    fs::path settings = home.home / ".local/share/org.korvane.ops/settings.json";
    fs::path entry = home.home / ".config/autostart/Korvane Ops.desktop";
};

TEST_F(SettingsTest, SettingsSetAppliesEachGivenSettingInOrder)
{
    // Each setup puts an obstacle in place: a file where the autostart directory goes, a directory
    // at the entry path, or a file where the settings directory goes.
    enum class Setup { Nothing, AutostartDirIsAFile, EntryIsADirectory, DataDirIsAFile };
    struct Case {
        const char* name;
        Setup setup;
        const char* args;
        std::optional<std::string> error; // nullopt: settles with null
        std::optional<json> stored; // closeAction in the file; nullopt: no file
        // The marks sent to each recorder, in order; "quit" sets the keep mark to false and "tray"
        // sets it to true.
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
    // The home is emptied and recreated so no settings file or entry from the previous case
    // remains; the obstacle is placed before start_run so the new run meets it.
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
        // An unrecognised closeAction such as "Quit", "minimize", " quit" or null is ignored: the
        // call still settles with null and nothing is written or marked.
        if (c.error) {
            EXPECT_FALSE(outcome.ok) << c.name;
            // File errors name the path first; the reason ends the text.
            EXPECT_TRUE(outcome.error.ends_with(*c.error)) << c.name << ": " << outcome.error;
        } else {
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
            EXPECT_EQ(outcome.value, nullptr) << c.name;
        }
        // With the data directory blocked, the file cannot exist, so the value held by the running
        // app is checked instead.
        if (c.setup != Setup::DataDirIsAFile)
            EXPECT_EQ(stored_close_action(), c.stored) << c.name;
        else
            EXPECT_TRUE(read_close_action_quit(*app)) << c.name;
        EXPECT_EQ(keep->checks, c.keep_checks) << c.name;
        EXPECT_EQ(autostart->checks, c.autostart_checks) << c.name;
        // fs::exists is also true for a directory, so the failed-disable case still expects an
        // entry.
        EXPECT_EQ(fs::exists(entry), c.entry) << c.name;
    }
}

TEST_F(SettingsTest, MissingOrFailingTrayHandlesDoNotStopTheCommand)
{
    // Neither missing handles nor failing check marks may stop the settings from being saved or
    // the entry from being created.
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

TEST_F(SettingsTest, AKeyThePolicyFixesIsRejectedAndTheOtherKeyStillApplies)
{
    struct Case {
        const char* name;
        Policy policy;
        const char* args;
        bool rejected;
        std::optional<json> stored; // closeAction in the file afterwards
        bool entry;
    };
    // The file starts as "tray", so a stored "tray" means the close behaviour was left alone; a
    // fixed key is rejected even when the page asks for the policy's own value or for a value that
    // would be ignored, while the other given key still applies.
    const Case cases[] = {
        { "close fixed", { .close_action_quit = true }, R"({"closeAction":"tray"})", true, "tray", false },
        // The page is told even when it asks for what the policy says.
        { "close fixed to the same value", { .close_action_quit = false }, R"({"closeAction":"tray"})", true, "tray",
            false },
        { "close fixed, a value that would be ignored", { .close_action_quit = true }, R"({"closeAction":"minimize"})",
            true, "tray", false },
        { "close fixed, autostart applied", { .close_action_quit = true },
            R"({"closeAction":"quit","autostart":true})", true, "tray", true },
        { "autostart fixed, close applied", { .autostart = false }, R"({"closeAction":"quit","autostart":true})", true,
            "quit", false },
        { "both fixed", { .close_action_quit = true, .autostart = false },
            R"({"closeAction":"quit","autostart":true})", true, "tray", false },
        { "other keys fixed", { .updates_on = false, .software_rendering = true },
            R"({"closeAction":"quit","autostart":true})", false, "quit", true },
        { "close fixed, not given", { .close_action_quit = true }, R"({"autostart":true})", false, "tray", true },
    };
    for (const Case& c : cases) {
        fs::remove_all(home.home);
        // Seeding "tray" lets an untouched close behaviour read back as "tray" rather than as no
        // file.
        test::write_file(settings, R"({"closeAction":"tray"})");
        // Set before start_run, which hands the policy to the builder.
        policy = c.policy;
        start_run();
        auto outcome = settings_set(json::parse(c.args));
        if (c.rejected)
            EXPECT_EQ(outcome.error, "Diese Einstellung wird von Ihrer Organisation verwaltet.") << c.name;
        else
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
        // A policy that fixes only unrelated keys rejects nothing, as the "other keys fixed" case
        // shows.
        EXPECT_EQ(outcome.ok, !c.rejected) << c.name;
        EXPECT_EQ(stored_close_action(), c.stored) << c.name;
        EXPECT_EQ(fs::exists(entry), c.entry) << c.name;
        // A fixed setting's check mark is never touched.
        if (c.policy.close_action_quit) {
            EXPECT_EQ(keep->checks, std::vector<bool> {}) << c.name;
        }
        if (c.policy.autostart) {
            EXPECT_EQ(autostart->checks, std::vector<bool> {}) << c.name;
        }
    }
}

// A second run reloads the file, so this shows that the value was written to disk and not only
// held in memory.
TEST_F(SettingsTest, ACloseBehaviourChangeOutlivesTheRun)
{
    start_run();
    ASSERT_TRUE(settings_set(json::parse(R"({"closeAction":"quit"})")).ok);
    start_run();
    EXPECT_TRUE(read_close_action_quit(*app));
}

} // namespace
} // namespace kv
