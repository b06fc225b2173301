// desktop_info and desktop_open_external: the info object with its member
// order, and which links reach the opener in which form.
#include "app/policy.hpp"
#include "bridge/dispatcher.hpp"
#include "settings/autostart.hpp"
#include "command_call.hpp"
#include "fake_platform.hpp"
#include "temp_home.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(InfoCommand, FreshInstallationInMemberOrder)
{
    // TempHome gives an empty home, so no autostart entry exists and the report shows the
    // defaults.
    fake::TempHome home;
    fake::FakePlatform platform;
    auto app = platform.make_app();
    auto outcome = test::call_command(*app, "desktop_info", nlohmann::json::object());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Comparing the dump text checks member order as well as values; a reordered but otherwise
    // equal object would fail.
    EXPECT_EQ(outcome.value.dump(),
        R"({"version":"0.1.0","platform":"linux","arch":"x86_64","channel":"download","closeAction":"tray","autostart":false})");
}

TEST(InfoCommand, AutostartFollowsTheEntryAndAFailedQueryIsFalse)
{
    namespace fs = std::filesystem;
    // query_fails says whether autostart_is_enabled itself must fail; autostart is what
    // desktop_info must report afterwards.
    struct Case {
        const char* name;
        // Puts something at (or instead of) the entry's place.
        std::function<void(const fs::path& entry)> prepare;
        bool query_fails;
        bool autostart;
    };
    const Case cases[] = {
        { "no entry", [](const fs::path&) {}, false, false },
        { "an entry", [](const fs::path& entry) { std::ofstream(entry) << "[Desktop Entry]\n"; }, false, true },
        { "a link to an entry",
            [](const fs::path& entry) {
                // The link target is relative, so it resolves against the link's own folder and
                // finds the file written beside it.
                std::ofstream(entry.parent_path() / "elsewhere.desktop") << "[Desktop Entry]\n";
                fs::create_symlink("elsewhere.desktop", entry);
            },
            false, true },
        { "a link to an entry that is gone",
            [](const fs::path& entry) { fs::create_symlink("gone.desktop", entry); }, false, false },
        { "a file where the folder belongs",
            [](const fs::path& entry) {
                // The autostart folder was just created and is empty, so remove succeeds and a
                // plain file takes its path; the entry then sits below a non-folder.
                fs::remove(entry.parent_path());
                std::ofstream(entry.parent_path()) << "x";
            },
            false, false },
        // The entry cannot be looked at: the query fails, and the page is told false.
        { "a link to itself", [](const fs::path& entry) { fs::create_symlink(entry.filename(), entry); }, true,
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fake::TempHome home;
        auto entry = home.home / ".config" / "autostart" / "Korvane Ops.desktop";
        // The folder is made before prepare runs, so every row can write or link inside it.
        fs::create_directories(entry.parent_path());
        c.prepare(entry);
        fake::FakePlatform platform;
        auto app = platform.make_app();
        // The query is asked on its own so a failed query can be told apart from a plain false,
        // which desktop_info alone would not show.
        auto query = autostart_is_enabled(*app);
        EXPECT_EQ(!query, c.query_fails);
        // Null arguments are enough here, since desktop_info reads none.
        auto outcome = test::call_command(*app, "desktop_info", nullptr);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.value["autostart"], c.autostart);
    }
}

TEST(InfoCommand, ReportsWhatThePolicyFixesOverTheUsersChoices)
{
    fake::TempHome home;
    // The user chose quit and start with the computer; the policy says otherwise.
    std::filesystem::create_directories(home.home / ".config" / "autostart");
    // With this entry present the report would say true, as in the an-entry row above, so a false
    // below can only come from the policy.
    std::ofstream(home.home / ".config" / "autostart" / "Korvane Ops.desktop") << "[Desktop Entry]\n";
    fake::FakePlatform platform;
    auto app = platform.make_app();
    // manage stores the Policy in the app's state; its truthy result is asserted so a refused
    // store stops the test before the checks.
    ASSERT_TRUE(app->state().manage<Policy>(Policy { .close_action_quit = true, .autostart = false }));
    auto outcome = test::call_command(*app, "desktop_info", nullptr);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The policy's close_action_quit shows up as the text quit, replacing the default tray.
    EXPECT_EQ(outcome.value["closeAction"], "quit");
    EXPECT_EQ(outcome.value["autostart"], false);
}

TEST(OpenExternalCommand, AcceptedSchemesReachTheOpenerNormalised)
{
    struct Case {
        const char* name;
        const char* url;
        const char* opened; // null: rejected with `error`
        const char* error;
    };
    // Accepted links come back lower-cased in scheme and host, with a blank in the path
    // percent-encoded. httpsx fails as a different scheme, not as a prefix of https, and port
    // 99999 is over the 65535 limit, so that URL does not parse at all.
    static constexpr Case cases[] = {
        { "https", "https://example.org/a?b#c", "https://example.org/a?b#c", nullptr },
        { "portal itself", "https://www.korvane.example/operator", "https://www.korvane.example/operator", nullptr },
        { "upper-case scheme and host, blank in path", "HTTPS://Example.ORG/a b", "https://example.org/a%20b", nullptr },
        { "mailto", "mailto:someone@example.org", "mailto:someone@example.org", nullptr },
        { "tel", "tel:+49301234567", "tel:+49301234567", nullptr },
        { "upper-case mailto", "MAILTO:x@example.org", "mailto:x@example.org", nullptr },
        { "http", "http://example.org/", nullptr, "scheme_not_allowed" },
        { "javascript", "javascript:alert(1)", nullptr, "scheme_not_allowed" },
        { "file", "file:///etc/passwd", nullptr, "scheme_not_allowed" },
        { "sms", "sms:+4930", nullptr, "scheme_not_allowed" },
        { "https with a trailing letter", "httpsx://example.org/", nullptr, "scheme_not_allowed" },
        { "relative path", "/operator", nullptr, "invalid_url" },
        { "empty", "", nullptr, "invalid_url" },
        { "https without host", "https://", nullptr, "invalid_url" },
        { "bad port", "https://example.org:99999/", nullptr, "invalid_url" },
    };
    for (auto const& c : cases) {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        // The url is sent as an already parsed argument object, skipping JSON text.
        auto outcome = test::call_command(*app, "desktop_open_external", { { "url", c.url } });
        ASSERT_TRUE(outcome.settled) << c.name;
        if (c.opened) {
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
            EXPECT_TRUE(outcome.value.is_null()) << c.name;
            // Exactly one link reaches the opener, in its normalised form.
            EXPECT_EQ(platform.opener.opened, std::vector<std::string> { c.opened }) << c.name;
        } else {
            EXPECT_FALSE(outcome.ok) << c.name;
            EXPECT_EQ(outcome.error, c.error) << c.name;
            // A rejected link must never reach the opener.
            EXPECT_TRUE(platform.opener.opened.empty()) << c.name;
        }
    }
}

TEST(OpenExternalCommand, OpenerFailureIsNotReported)
{
    fake::FakePlatform platform;
    // The opener is set to fail; the command must still fulfil with null.
    platform.opener.failure = "no handler for https";
    auto app = platform.make_app();
    auto outcome = test::call_command(*app, "desktop_open_external", { { "url", "https://example.org/" } });
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.value.is_null());
    // The fake records the attempt even when it fails, so one entry shows the opener was asked.
    EXPECT_EQ(platform.opener.opened.size(), 1u);
}

} // namespace
} // namespace kv
