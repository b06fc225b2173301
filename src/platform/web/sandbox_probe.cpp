// A trial run of bubblewrap with the namespaces WebKit's web process gets.
#include "platform/web/sandbox_probe.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Passed to posix_spawn, so bubblewrap inherits the program's environment.
extern char** environ;

namespace kv::platform {
namespace {

// Where WebKit takes bubblewrap from.
constexpr const char* bwrap = "/usr/bin/bwrap";

// Removes trailing newlines and spaces only.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

// Returns while bubblewrap still runs; failure() collects the result. Inside Flatpak, or when
// setup fails, the probe has no child.
SandboxProbe SandboxProbe::start()
{
    SandboxProbe probe;
    // Inside Flatpak WebKit asks Flatpak for its sandbox, not bubblewrap.
    struct stat info {};
    if (::stat("/.flatpak-info", &info) == 0)
        return probe;
    // Both ends are close-on-exec. The child still gets the write end, because dup2 onto
    // descriptor 2 makes a copy without that flag.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        probe.m_failure = std::string("no pipe for the sandbox trial: ") + std::strerror(errno);
        return probe;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // Read-only root, new IPC, UTS, PID and network namespaces, and /bin/true as the only command.
    const char* argv[] = { bwrap, "--ro-bind", "/", "/", "--unshare-ipc", "--unshare-uts", "--unshare-pid",
        "--unshare-net", "--die-with-parent", "--", "/bin/true", nullptr };
    int spawned = posix_spawn(&probe.m_pid, bwrap, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0) {
        probe.m_pid = -1;
        ::close(pipe_fds[0]);
        probe.m_failure = std::string(bwrap) + " cannot run: " + std::strerror(spawned);
        return probe;
    }
    probe.m_errors = pipe_fds[0];
    return probe;
}

// The source is left without a child or pipe, so its destructor waits for nothing.
SandboxProbe::SandboxProbe(SandboxProbe&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_errors(std::exchange(other.m_errors, -1))
    , m_failure(std::move(other.m_failure))
{
}

// Reaps the child and closes the pipe if no one asked, so neither outlives the probe.
SandboxProbe::~SandboxProbe() { failure(); }

// Reads standard error until end of file, which comes once every holder of the write end has
// closed it. Then it waits for bubblewrap. A failure is kept, so later calls return it at once.
// After a success, m_pid is -1, so later calls return nothing.
std::optional<std::string> SandboxProbe::failure()
{
    if (m_failure)
        return m_failure;
    if (m_pid < 0)
        return std::nullopt;
    std::string errors;
    char buffer[512];
    // Reading is retried on EINTR. Any other read error stops it with the text gathered so far.
    for (ssize_t got; (got = ::read(m_errors, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        errors.append(buffer, static_cast<size_t>(got));
    }
    ::close(m_errors);
    m_errors = -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    errors = trimmed(std::move(errors));
    // With nothing on standard error, the status becomes the message, for example "/usr/bin/bwrap
    // ended with status 1".
    if (errors.empty())
        errors = WIFSIGNALED(status) ? std::string(bwrap) + " ended by signal " + std::to_string(WTERMSIG(status))
                                     : std::string(bwrap) + " ended with status " + std::to_string(WEXITSTATUS(status));
    m_failure = errors;
    return m_failure;
}

} // namespace kv::platform
