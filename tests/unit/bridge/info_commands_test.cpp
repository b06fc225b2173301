// desktop_info and desktop_open_external: the info object with its member
// order, and which links reach the opener in which form.
#include "bridge/dispatcher.hpp"
#include "settings/autostart.hpp"
#include "command_call.hpp"
#include "fake_platform.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

// Points HOME (and XDG_CONFIG_HOME) at a fresh directory for the length of a
// test.
class HomeGuard {
public:
    HomeGuard()
    {
        for (const char* name : { "HOME", "XDG_CONFIG_HOME" }) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "kvops-info-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    }
    ~HomeGuard()
    {
        for (auto const& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(InfoCommand, FreshInstallationInMemberOrder)
{
    HomeGuard home;
    fake::FakePlatform platform;
    auto app = platform.make_app();
    auto outcome = test::call_command(*app, "desktop_info", nlohmann::json::object());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value.dump(),
        R"({"version":"0.1.0","platform":"linux","arch":"x86_64","channel":"download","closeAction":"tray","autostart":false})");
}

TEST(InfoCommand, AutostartFollowsTheEntryAndAFailedQueryIsFalse)
{
    {
        HomeGuard home;
        std::filesystem::create_directories(home.root / ".config" / "autostart");
        std::ofstream(home.root / ".config" / "autostart" / "Korvane Ops.desktop") << "[Desktop Entry]\n";
        fake::FakePlatform platform;
        auto app = platform.make_app();
        auto outcome = test::call_command(*app, "desktop_info", nullptr);
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.value["autostart"], true);
    }
    {
        // The entry is a link to itself: asking for it fails.
        HomeGuard home;
        auto entry = home.root / ".config" / "autostart" / "Korvane Ops.desktop";
        std::filesystem::create_directories(entry.parent_path());
        std::filesystem::create_symlink(entry, entry);
        fake::FakePlatform platform;
        auto app = platform.make_app();
        ASSERT_FALSE(autostart_is_enabled(*app)) << "the query did not fail";
        auto outcome = test::call_command(*app, "desktop_info", nullptr);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.value["autostart"], false);
    }
}

TEST(OpenExternalCommand, AcceptedSchemesReachTheOpenerNormalised)
{
    struct Case {
        const char* name;
        const char* url;
        const char* opened; // null: rejected with `error`
        const char* error;
    };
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
        auto outcome = test::call_command(*app, "desktop_open_external", { { "url", c.url } });
        ASSERT_TRUE(outcome.settled) << c.name;
        if (c.opened) {
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
            EXPECT_TRUE(outcome.value.is_null()) << c.name;
            EXPECT_EQ(platform.opener.opened, std::vector<std::string> { c.opened }) << c.name;
        } else {
            EXPECT_FALSE(outcome.ok) << c.name;
            EXPECT_EQ(outcome.error, c.error) << c.name;
            EXPECT_TRUE(platform.opener.opened.empty()) << c.name;
        }
    }
}

TEST(OpenExternalCommand, OpenerFailureIsNotReported)
{
    fake::FakePlatform platform;
    platform.opener.failure = "no handler for https";
    auto app = platform.make_app();
    auto outcome = test::call_command(*app, "desktop_open_external", { { "url", "https://example.org/" } });
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.value.is_null());
    EXPECT_EQ(platform.opener.opened.size(), 1u);
}

} // namespace
} // namespace kv
