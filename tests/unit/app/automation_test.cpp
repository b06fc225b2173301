// Automation mode: what the session reports, the private profile's
// environment and its removal.
#include "app/automation.hpp"


#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv {
namespace {

TEST(AutomationAppInfo, LeadingNumbersOfTheVersion)
{
    struct Case {
        const char* version;
        uint64_t major, minor, micro;
    } const cases[] = {
        { "0.1.0", 0, 1, 0 },
        { "1.4.2-rc1", 1, 4, 2 },
        { "2.10", 2, 10, 0 },
        { "3", 3, 0, 0 },
        { "", 0, 0, 0 },
        { "v1.2.3", 0, 0, 0 },
        { "1.x.3", 1, 0, 0 },
    };
    for (auto const& c : cases) {
        auto info = automation_app_info("Korvane Ops", c.version);
        EXPECT_EQ(info.name, "Korvane Ops") << c.version;
        EXPECT_EQ((std::vector<uint64_t> { info.major, info.minor, info.micro }),
            (std::vector<uint64_t> { c.major, c.minor, c.micro }))
            << c.version;
    }
}

TEST(AutomationProfileEnvironment, WritesGoToTheProfileAndTheUsersDirectoriesStayReadable)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env current;
        std::optional<std::filesystem::path> real_home;
        Env expected_changes; // besides HOME and the XDG user directories
    } const cases[] = {
        { "defaults", {}, "/home/op",
            { { "XDG_CONFIG_DIRS", "/home/op/.config:/etc/xdg" },
                { "XDG_DATA_DIRS", "/home/op/.local/share:/usr/local/share/:/usr/share/" },
                { "XAUTHORITY", "/home/op/.Xauthority" } } },
        { "the user's own directories and lists",
            { { "XDG_CONFIG_HOME", "/cfg" }, { "XDG_DATA_HOME", "/data" }, { "XDG_CONFIG_DIRS", "/etc/a:/etc/b" },
                { "XDG_DATA_DIRS", "/opt/share" }, { "XAUTHORITY", "/run/user/1000/xauth" } },
            "/home/op", { { "XDG_CONFIG_DIRS", "/cfg:/etc/a:/etc/b" }, { "XDG_DATA_DIRS", "/data:/opt/share" } } },
        { "relative and empty values are unset ones",
            { { "XDG_CONFIG_HOME", "cfg" }, { "XDG_DATA_DIRS", "" }, { "XAUTHORITY", "" } }, "/home/op",
            { { "XDG_CONFIG_DIRS", "/home/op/.config:/etc/xdg" },
                { "XDG_DATA_DIRS", "/home/op/.local/share:/usr/local/share/:/usr/share/" },
                { "XAUTHORITY", "/home/op/.Xauthority" } } },
        { "no home directory", {}, std::nullopt,
            { { "XDG_CONFIG_DIRS", "/etc/xdg" }, { "XDG_DATA_DIRS", "/usr/local/share/:/usr/share/" } } },
    };
    for (auto const& c : cases) {
        auto lookup = [&](const char* name) -> std::optional<std::string> {
            auto it = c.current.find(name);
            return it == c.current.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        Env got;
        for (auto const& assignment : automation_profile_environment("/tmp/p", c.real_home, lookup))
            EXPECT_TRUE(got.emplace(assignment.name, assignment.value).second) << c.name << ": " << assignment.name;
        Env expected = c.expected_changes;
        expected.insert({ { "HOME", "/tmp/p/home" }, { "XDG_CONFIG_HOME", "/tmp/p/home/.config" },
            { "XDG_DATA_HOME", "/tmp/p/home/.local/share" }, { "XDG_CACHE_HOME", "/tmp/p/home/.cache" },
            { "XDG_STATE_HOME", "/tmp/p/home/.local/state" } });
        EXPECT_EQ(got, expected) << c.name;
    }
}

enum class Ending { normally, killed, before_a_writer };

struct ChildProfile {
    std::filesystem::path root;
    pid_t writer = 0; // the program still writing into it, if any
};

// Creates a profile in a child process (it changes the environment of the
// process that creates it), which ends normally, is killed, or is killed
// while a program it started still writes into the profile (as the engine's
// helper processes do for a moment); returns what the child reported.
ChildProfile profile_of_child(const std::filesystem::path& tmp, Ending ending)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        std::string report;
        {
            auto profile = AutomationProfile::create();
            if (profile) {
                const char* home = std::getenv("HOME");
                bool inside = home && std::string(home) == (profile->root() / "home").string()
                    && std::filesystem::is_directory(home);
                report = (inside ? "ok " : "outside ") + profile->root().string();
            } else {
                report = "error " + profile.error().message;
            }
            if (profile && ending == Ending::before_a_writer) {
                pid_t writer = ::fork();
                if (writer == 0) {
                    // Holds a file in the profile open, then makes new folders in it.
                    ::execl("/bin/sh", "sh", "-c",
                        "exec 3>\"$0/home/last\"; sleep 0.3; mkdir -p \"$0/home/later/x\" && echo >\"$0/home/later/x/f\"",
                        profile->root().c_str(), nullptr);
                    ::_exit(127);
                }
                for (int i = 0; i < 500 && !std::filesystem::exists(profile->root() / "home" / "last"); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                report += "\n" + std::to_string(writer);
            }
            (void)!::write(fds[1], report.data(), report.size());
            ::close(fds[1]);
            if (ending != Ending::normally)
                ::raise(SIGKILL);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(report.substr(0, 3), "ok ") << report;
    if (report.size() <= 3)
        return {};
    auto newline = report.find('\n');
    ChildProfile result { report.substr(3, newline == std::string::npos ? std::string::npos : newline - 3) };
    if (newline != std::string::npos)
        result.writer = std::stoi(report.substr(newline + 1));
    return result;
}

TEST(AutomationProfileLifetime, RemovedAtTheEndWhenKilledAndAfterProgramsStillWritingInIt)
{
    char pattern[] = "/tmp/kv-automation-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path tmp = pattern;
    for (Ending ending : { Ending::normally, Ending::killed, Ending::before_a_writer }) {
        auto [root, writer] = profile_of_child(tmp, ending);
        ASSERT_FALSE(root.empty());
        EXPECT_EQ(root.parent_path(), tmp);
        // The helper removes it once the process, and whatever still writes
        // into it, is gone.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto writing = [writer] { return writer > 0 && ::kill(writer, 0) == 0; };
        while ((writing() || std::filesystem::exists(root)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(std::filesystem::exists(root)) << static_cast<int>(ending);
    }
    std::filesystem::remove_all(tmp);
}

} // namespace
} // namespace kv
