// Automation mode: the flag, what the session reports, and the private profile.
#include "app/automation.hpp"

#include "base/user_dirs.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kv {
namespace {

// The XDG base directory defaults for an unset or empty list.
constexpr const char* default_config_dirs = "/etc/xdg";
constexpr const char* default_data_dirs = "/usr/local/share/:/usr/share/";

constexpr std::array<const char*, 2> remote_inspector_variables {
    "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
};

constexpr std::array<const char*, 5> profile_directories {
    "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
};

std::optional<std::string> non_empty(const EnvironmentLookup& lookup, const char* name)
{
    auto value = lookup(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

// A user directory as the XDG rules give it: an absolute value of the
// variable, else `fallback` under the home directory.
std::optional<std::filesystem::path> user_directory(const EnvironmentLookup& lookup, const char* name,
    const std::optional<std::filesystem::path>& home, const char* fallback)
{
    if (auto value = lookup(name); value && !value->empty() && value->front() == '/')
        return std::filesystem::path(*value);
    if (!home)
        return std::nullopt;
    return *home / fallback;
}

std::string search_list(const std::optional<std::filesystem::path>& first, std::optional<std::string> rest,
    const char* default_rest)
{
    std::string list = rest ? *rest : default_rest;
    if (!first)
        return list;
    return first->string() + ":" + list;
}

// Reads one decimal number at the front of `text` and the separator after it.
uint64_t take_number(std::string_view& text)
{
    uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) {
        text = {};
        return 0;
    }
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    else
        text = {};
    return number;
}

// Calls `visit` with each entry of `directory` until it returns true; a
// folder that cannot be read, or ends while it is read, has no more entries
// (in /proc, another user's process or one that just ended).
template<typename Visit>
bool any_entry(const std::filesystem::path& directory, Visit visit)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (visit(entry->path()))
            return true;
    }
    return false;
}

// Whether another process has a file or its working folder in `root`.
bool in_use(const std::filesystem::path& root)
{
    const std::string inside = root.string() + "/";
    auto under_root = [&](const std::filesystem::path& link) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(link, error).string();
        return !error && (target == root.string() || target.starts_with(inside));
    };
    const std::string self = std::to_string(::getpid());
    return any_entry("/proc", [&](const std::filesystem::path& process) {
        std::string pid = process.filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            return false;
        return under_root(process / "cwd") || any_entry(process / "fd", under_root);
    });
}

// The engine's helper processes outlive the program by a moment and write
// their last files into the profile on the way out; a removal during that
// fails or is undone. So the removal waits until nobody has anything open
// in it, a few seconds at most, and is repeated until the folder is gone.
void remove_when_unused(const std::filesystem::path& root)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code ignored;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!in_use(root)) {
            std::filesystem::remove_all(root, ignored);
            if (!std::filesystem::exists(root, ignored))
                return;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::filesystem::remove_all(root, ignored);
}

} // namespace

bool has_automation_flag(const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == automation_flag)
            return true;
    }
    return false;
}

AutomationAppInfo automation_app_info(std::string_view product_name, std::string_view version)
{
    AutomationAppInfo info;
    info.name = std::string(product_name);
    info.major = take_number(version);
    info.minor = take_number(version);
    info.micro = take_number(version);
    return info;
}

std::vector<EnvironmentAssignment> automation_profile_environment(const std::filesystem::path& root,
    const std::optional<std::filesystem::path>& real_home, const EnvironmentLookup& lookup)
{
    const std::filesystem::path home = root / "home";
    std::vector<EnvironmentAssignment> assignments {
        { "HOME", home.string() },
        { "XDG_CONFIG_HOME", (home / ".config").string() },
        { "XDG_DATA_HOME", (home / ".local" / "share").string() },
        { "XDG_CACHE_HOME", (home / ".cache").string() },
        { "XDG_STATE_HOME", (home / ".local" / "state").string() },
        { "XDG_CONFIG_DIRS",
            search_list(user_directory(lookup, "XDG_CONFIG_HOME", real_home, ".config"),
                non_empty(lookup, "XDG_CONFIG_DIRS"), default_config_dirs) },
        { "XDG_DATA_DIRS",
            search_list(user_directory(lookup, "XDG_DATA_HOME", real_home, ".local/share"),
                non_empty(lookup, "XDG_DATA_DIRS"), default_data_dirs) },
    };
    // Xlib looks for the authority file in HOME when XAUTHORITY is unset.
    if (!non_empty(lookup, "XAUTHORITY") && real_home)
        assignments.push_back({ "XAUTHORITY", (*real_home / ".Xauthority").string() });
    return assignments;
}

void remove_remote_inspector_environment()
{
    for (const char* name : remote_inspector_variables)
        ::unsetenv(name);
}

AutomationProfile::AutomationProfile(std::filesystem::path root)
    : m_root(std::move(root))
{
}

AutomationProfile::AutomationProfile(AutomationProfile&& other) noexcept
    : m_root(std::exchange(other.m_root, {}))
    , m_original(std::move(other.m_original))
    , m_remover_pipe(std::exchange(other.m_remover_pipe, -1))
{
}

AutomationProfile& AutomationProfile::operator=(AutomationProfile&& other) noexcept
{
    if (this != &other) {
        AutomationProfile old(std::move(*this));
        m_root = std::exchange(other.m_root, {});
        m_original = std::move(other.m_original);
        m_remover_pipe = std::exchange(other.m_remover_pipe, -1);
    }
    return *this;
}

AutomationProfile::~AutomationProfile()
{
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    if (m_remover_pipe >= 0)
        ::close(m_remover_pipe);
}

Result<void> AutomationProfile::start_remover()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("cannot start the profile remover: ") + std::strerror(errno));
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(std::string("cannot start the profile remover: ") + std::strerror(error));
    }
    if (child == 0) {
        // Its own session: a terminal's Ctrl-C that ends the program must not
        // end the helper first. It keeps nothing of the program's open (a
        // driver waits for the end of the program's output).
        ::setsid();
        (void)::chdir("/");
        int waiting = ::fcntl(fds[0], F_DUPFD, 3);
        if (int null = ::open("/dev/null", O_RDWR); null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (waiting != 3)
            waiting = ::dup2(waiting, 3);
        ::close_range(4, ~0U, 0);
        char byte;
        while (waiting >= 0 && ::read(waiting, &byte, 1) < 0 && errno == EINTR) {
        }
        remove_when_unused(m_root);
        ::_exit(0);
    }
    ::close(fds[0]);
    m_remover_pipe = fds[1];
    return {};
}

Result<AutomationProfile> AutomationProfile::create()
{
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        base = tmp;
    std::string pattern = base + "/korvane-ops-automation-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail("cannot create the automation profile in " + base + ": " + std::strerror(errno));
    AutomationProfile profile { std::filesystem::path(pattern) };
    KV_TRY(profile.start_remover());

    auto lookup = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto assignments = automation_profile_environment(profile.root(), home_directory(), lookup);
    for (auto const& assignment : assignments) {
        for (const char* directory : profile_directories) {
            if (assignment.name != directory)
                continue;
            std::error_code error;
            std::filesystem::create_directories(assignment.value, error);
            if (error)
                return fail("cannot create " + assignment.value + ": " + error.message());
        }
        profile.m_original.emplace_back(assignment.name, lookup(assignment.name.c_str()));
        if (::setenv(assignment.name.c_str(), assignment.value.c_str(), 1) != 0)
            return fail("cannot set " + assignment.name + ": " + std::strerror(errno));
    }
    return profile;
}

} // namespace kv
