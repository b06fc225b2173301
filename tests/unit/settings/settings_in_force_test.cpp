// The settings as they hold for a run: the policy file's value where it fixes
// one, else the user's (settings.json, the autostart entry), else the
// default; on real files in a temporary home, and the autostart entry the
// policy writes or removes at start.
#include "settings/autostart.hpp"
#include "settings/kv_store.hpp"
#include "settings/settings_in_force.hpp"

#include "fake_platform.hpp"
#include "file_io.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(SettingsInForce, ThePolicyWinsThenTheUsersChoiceThenTheDefault)
{
    // Short names for the sources so each case fits on a line.
    constexpr auto Built = ValueSource::BuiltIn;
    constexpr auto File = ValueSource::SettingsFile;
    constexpr auto Fixed = ValueSource::PolicyFile;
    // Each case pairs a policy and a settings.json object with the expected value and source of
    // three settings; the built-in defaults are false, Auto and 10 minutes.
    struct Case {
        const char* name;
        Policy policy;
        const char* settings; // settings.json's object
        InForce<bool> close_quit;
        InForce<RenderingSetting> rendering;
        InForce<double> reload_minutes;
    };
    const Case cases[] = {
        { "nothing anywhere", {}, "{}", { false, Built }, { RenderingSetting::Auto, Built }, { 10, Built } },
        { "the user's choices", {}, R"({"closeAction":"quit","rendering":"software","reloadAfterSleepMinutes":3})",
            { true, File }, { RenderingSetting::Software, File }, { 3, File } },
        { "the user's explicit defaults", {}, R"({"closeAction":"tray","rendering":"auto","reloadAfterSleepMinutes":0})",
            { false, File }, { RenderingSetting::Auto, File }, { 0, File } },
        { "unusable values count as absent", {},
            R"({"closeAction":"Quit","rendering":"gpu","reloadAfterSleepMinutes":-5})", { false, Built },
            { RenderingSetting::Auto, Built }, { 10, Built } },
        { "more unusable values", {}, R"({"closeAction":1,"rendering":true,"reloadAfterSleepMinutes":"20"})",
            { false, Built }, { RenderingSetting::Auto, Built }, { 10, Built } },
        { "the policy over the user's choices",
            { .close_action_quit = false, .reload_after_sleep_minutes = 60, .software_rendering = false },
            R"({"closeAction":"quit","rendering":"software","reloadAfterSleepMinutes":3})", { false, Fixed },
            { RenderingSetting::Auto, Fixed }, { 60, Fixed } },
        { "the policy where the user chose nothing",
            { .close_action_quit = true, .reload_after_sleep_minutes = 0, .software_rendering = true }, "{}",
            { true, Fixed }, { RenderingSetting::Software, Fixed }, { 0, Fixed } },
        { "a policy of other keys leaves these alone", { .autostart = true, .updates_on = false },
            R"({"closeAction":"quit"})", { true, File }, { RenderingSetting::Auto, Built }, { 10, Built } },
    };
    // A value only counts as the user's when usable: "Quit" in the wrong case, "gpu", -5, the
    // number 1, true and the text "20" all fall back to the built-in value and source.
    for (const Case& c : cases) {
        Json settings = Json::parse(c.settings);
        // stored() gives the raw JSON value of a key, or nullopt when the object lacks it.
        auto stored = [&](const char* key) -> StoredValue {
            return settings.contains(key) ? StoredValue(settings[key]) : std::nullopt;
        };
        // A policy value wins whatever the file says, and a policy without these keys (autostart,
        // updates) leaves the user's value and the defaults in force.
        EXPECT_EQ(close_action_quit_in_force(c.policy, stored(close_action_key)), c.close_quit) << c.name;
        EXPECT_EQ(rendering_in_force(c.policy, stored(rendering_key)), c.rendering) << c.name;
        EXPECT_EQ(reload_after_sleep_in_force(c.policy, stored(reload_after_sleep_key)), c.reload_minutes) << c.name;
    }
}

TEST(SettingsInForce, AutostartIsThePolicysOrTheEntrysState)
{
    struct Case {
        const char* name;
        std::optional<bool> fixed;
        // The answer to whether the autostart entry exists, or an error when that question fails.
        Result<bool> entry;
        InForce<bool> expected;
    };
    const Case cases[] = {
        { "entry exists", std::nullopt, true, { true, ValueSource::AutostartEntry } },
        { "no entry", std::nullopt, false, { false, ValueSource::AutostartEntry } },
        { "question failed", std::nullopt, fail("Failed to find home directory"),
            { false, ValueSource::AutostartEntry } },
        { "policy on", true, false, { true, ValueSource::PolicyFile } },
        { "policy off", false, true, { false, ValueSource::PolicyFile } },
    };
    // A failed question counts as false but still names the entry as source; a policy value wins
    // over any answer of the entry.
    for (const Case& c : cases)
        EXPECT_EQ(autostart_in_force({ .autostart = c.fixed }, c.entry), c.expected) << c.name;
}

class InForceFilesTest : public ::testing::Test {
protected:
    // Builds a fresh App as a program start would: both services plus the policy managed as state;
    // each call is a new run.
    std::unique_ptr<App> start_run(const Policy& policy)
    {
        AppBuilder builder;
        builder.service(std::make_shared<KeyValueStoreService>());
        // The autostart service gets the policy's autostart value, so building the app writes or
        // removes the entry.
        builder.service(std::make_shared<AutostartService>(autostart_start_args, policy.autostart));
        builder.manage<Policy>(policy);
        // The executable path ends up in the entry's Exec line, as the autostart test below
        // checks.
        platform.process.executable = "/usr/bin/korvane-ops";
        auto built = builder.build(platform.platform());
        EXPECT_TRUE(built && built->app);
        // A failed build yields null after the EXPECT has recorded the failure.
        return built ? std::move(built->app) : nullptr;
    }

    fake::TempHome home;
    fake::FakePlatform platform;
    fs::path settings = home.home / ".local/share/org.korvane.ops/settings.json";
    fs::path entry = home.home / ".config/autostart/Korvane Ops.desktop";
};

TEST_F(InForceFilesTest, TheReadersOfTheRunGiveTheValuesInForce)
{
    // 2.5 is a fractional number of minutes.
    test::write_file(settings, R"({"closeAction":"quit","rendering":"software","reloadAfterSleepMinutes":2.5})");
    auto users = start_run({});
    EXPECT_TRUE(read_close_action_quit(*users));
    EXPECT_EQ(read_rendering_setting(*users), RenderingSetting::Software);
    // 2.5 minutes read as 150 seconds: the fraction is kept, not truncated to 2 minutes.
    EXPECT_EQ(reload_after_sleep_threshold(*users), std::chrono::seconds(150));

    // A second run whose policy fixes all three settings.
    auto fixed = start_run({ .close_action_quit = false, .reload_after_sleep_minutes = 0, .software_rendering = false });
    EXPECT_FALSE(read_close_action_quit(*fixed));
    EXPECT_EQ(read_rendering_setting(*fixed), RenderingSetting::Auto);
    EXPECT_EQ(reload_after_sleep_threshold(*fixed), std::chrono::seconds(0));
    // The user's file is not touched by what the policy fixes.
    EXPECT_EQ(test::read_file(settings), R"({"closeAction":"quit","rendering":"software","reloadAfterSleepMinutes":2.5})");

    fs::remove(settings);
    // With no file the threshold is the 10-minute default.
    EXPECT_EQ(reload_after_sleep_threshold(*start_run({})), std::chrono::minutes(10));
    // A number too large for any clock stays a very long time.
    test::write_file(settings, R"({"reloadAfterSleepMinutes":1e300})");
    // 1e300 minutes is beyond any clock's range; the threshold is expected to stay above 99 years.
    EXPECT_GT(reload_after_sleep_threshold(*start_run({})), std::chrono::hours(24 * 365 * 99));
}

TEST_F(InForceFilesTest, APolicyThatFixesAutostartWritesOrRemovesTheEntryAtEveryStart)
{
    // A policy with autostart on writes the entry while the app is built.
    auto run = start_run({ .autostart = true });
    ASSERT_TRUE(fs::exists(entry));
    // The Exec line runs the executable with --hidden.
    EXPECT_NE(test::read_file(entry).find("Exec=/usr/bin/korvane-ops --hidden\n"), std::string::npos);
    EXPECT_TRUE(autostart_on(*run));

    // Removed by the user in between: back at the next start.
    fs::remove(entry);
    // The run is dropped at once; building it is enough to write the entry again.
    start_run({ .autostart = true });
    EXPECT_TRUE(fs::exists(entry));

    // A policy with autostart off removes the entry at start.
    run = start_run({ .autostart = false });
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart_on(*run));

    // Without the key the entry is the user's and the start leaves it alone.
    test::write_file(entry, "by hand");
    // A policy without the autostart key.
    run = start_run({});
    EXPECT_EQ(test::read_file(entry), "by hand");
    EXPECT_TRUE(autostart_on(*run));

    // An entry that cannot be written does not stop the start.
    fs::remove(entry);
    // A directory at the entry's path makes writing the entry fail.
    fs::create_directories(entry / "in the way");
    EXPECT_NE(start_run({ .autostart = true }), nullptr);
}

} // namespace
} // namespace kv
