// The close behaviour and the page zoom in settings.json, on real files in a
// temporary home.
#include "settings/settings_store.hpp"

#include "settings/kv_store.hpp"

#include "fake_platform.hpp"
#include "file_io.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SettingsStoreTest : public ::testing::Test {
protected:
    // A fresh run: the store loads settings.json again on its first open.
    void start_run()
    {
        // Only the key-value service, which is all the close action and zoom functions use.
        AppBuilder builder;
        builder.service(std::make_shared<KeyValueStoreService>());
        auto built = builder.build(platform.platform());
        ASSERT_TRUE(built && built->app);
        // Replacing the app drops the previous run, and with it the settings that run had loaded
        // into memory.
        app = std::move(built->app);
    }

    fake::TempHome home;
    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    fs::path settings = home.home / ".local/share/org.korvane.ops/settings.json";
};

TEST_F(SettingsStoreTest, CloseBehaviourIsQuitOnlyForTheExactString)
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
    // Clearing the directory makes the "no file" case start without any settings.json.
    for (auto const& c : cases) {
        fs::remove_all(settings.parent_path());
        if (c.file)
            test::write_file(settings, *c.file);
        start_run();
        // Only the exact string "quit" gives true: wrong case, a number, true, another key or
        // unparseable text all read as false.
        EXPECT_EQ(read_close_action_quit(*app), c.quit) << c.name;
    }
}

TEST_F(SettingsStoreTest, WriteReplacesAnyOtherValueAndKeepsTheOtherKeys)
{
    // closeAction starts as a number, which reads as false.
    test::write_file(settings, R"({"theme":"dark","closeAction":1,"window":{"w":3}})");
    start_run();
    EXPECT_FALSE(read_close_action_quit(*app));
    // Writing true replaces the number with the string "quit" in the same place and keeps the
    // other keys and their nesting.
    write_close_action(*app, true);
    EXPECT_TRUE(read_close_action_quit(*app));
    EXPECT_EQ(test::read_file(settings),
        "{\n  \"theme\": \"dark\",\n  \"closeAction\": \"quit\",\n  \"window\": {\n    \"w\": 3\n  }\n}\n");

    // A new run reads the value back from the file on disk.
    start_run();
    EXPECT_TRUE(read_close_action_quit(*app));
    write_close_action(*app, false);
    // nlohmann::json compares objects without regard to key order, so this check covers values
    // only.
    EXPECT_EQ(json::parse(test::read_file(settings)),
        json::parse(R"({"theme":"dark","closeAction":"tray","window":{"w":3}})"));
}

TEST_F(SettingsStoreTest, ZoomIsReadOnlyAsANumberAndWrittenBesideTheOtherKeys)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        // nullopt when the key is missing or its value is not a number.
        std::optional<double> zoom;
    } const cases[] = {
        { "no file", std::nullopt, std::nullopt },
        { "file of an older version", R"({"closeAction":"quit"})", std::nullopt },
        { "number", R"({"zoom":1.25})", 1.25 },
        { "whole number", R"({"zoom":2})", 2.0 },
        { "text", R"({"zoom":"1.25"})", std::nullopt },
        { "null", R"({"zoom":null})", std::nullopt },
    };
    // "whole number" shows integers are accepted and read as doubles; text and null give nullopt.
    for (auto const& c : cases) {
        fs::remove_all(settings.parent_path());
        if (c.file)
            test::write_file(settings, *c.file);
        start_run();
        EXPECT_EQ(read_zoom(*app), c.zoom) << c.name;
    }

    test::write_file(settings, R"({"closeAction":"quit","theme":"dark"})");
    start_run();
    // The zoom key is added beside the existing keys, which stay as they were.
    write_zoom(*app, 1.1);
    EXPECT_EQ(
        json::parse(test::read_file(settings)), json::parse(R"({"closeAction":"quit","theme":"dark","zoom":1.1})"));
    start_run();
    // 1.1 comes back as the same double after writing and parsing, so exact equality holds.
    EXPECT_EQ(read_zoom(*app), 1.1);
    // The zoom write left closeAction in force.
    EXPECT_TRUE(read_close_action_quit(*app));
}

} // namespace
} // namespace kv
