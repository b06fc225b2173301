// posix_spawn based command runner.
#include "installer/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::installer {
namespace {

// Owns both pipe ends and closes any still open when it goes out of scope, so an early return
// leaks no descriptor.
class Pipe {
public:
    Pipe()
    {
        // O_CLOEXEC keeps both ends out of spawned programs except through the dup2 action in
        // spawn; on failure both stay -1, which ok() reports.
        if (pipe2(m_fds, O_CLOEXEC) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    bool ok() const { return m_fds[0] >= 0; }
    int read_end() const { return m_fds[0]; }
    int write_end() const { return m_fds[1]; }
    void close_read() { close_fd(m_fds[0]); }
    void close_write() { close_fd(m_fds[1]); }

private:
    // Resetting to -1 keeps the destructor from closing an end a second time after an explicit
    // close_read or close_write.
    static void close_fd(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int m_fds[2] { -1, -1 };
};

// For example "failed to start /usr/bin/foo: No such file or directory" for ENOENT.
std::string errno_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Spawns the program at the absolute path argv[0] with the minimal
// environment; `child_stdin`/`child_stdout` (when >= 0) become the child's
// descriptors 0 and 1.
Result<pid_t> spawn(const std::vector<std::string>& argv, int child_stdin, int child_stdout)
{
    if (argv.empty())
        return fail("no program to run");
    if (!argv[0].starts_with('/'))
        return fail("failed to start " + argv[0] + ": not an absolute path");
    // env and args hold only pointers into environment and argv, which must outlive the
    // posix_spawn call.
    std::vector<std::string> environment = minimal_environment();
    std::vector<char*> env;
    for (auto& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (child_stdin >= 0)
        posix_spawn_file_actions_adddup2(&actions, child_stdin, 0);
    if (child_stdout >= 0)
        posix_spawn_file_actions_adddup2(&actions, child_stdout, 1);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so that value goes into the
    // message.
    int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return fail(errno_text("failed to start " + argv[0], error));
    return pid;
}

Result<int> wait_for(pid_t pid, const std::string& program)
{
    int status = 0;
    // An interrupted waitpid is retried until the child is reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(errno_text("failed to wait for " + program, errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A signal death gives 128 plus the signal number: SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
}

// Writes everything; a reader that went away gives EPIPE instead of killing
// the program with SIGPIPE.
bool write_all_without_sigpipe(int fd, std::string_view data, int& error)
{
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocking SIGPIPE in this thread turns a write to a closed pipe into EPIPE; the old mask is
    // restored afterwards whatever happened.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    bool ok = true;
    while (!data.empty()) {
        ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            error = errno;
            ok = false;
            break;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    if (!ok && error == EPIPE) {
        // Consume the pending SIGPIPE so that it is not delivered once unblocked.
        timespec no_wait {};
        // A zero timeout takes the pending signal without waiting.
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}

} // namespace

std::optional<std::string> find_program(std::string_view name, const std::vector<std::string>& dirs)
{
    // Refusing "/" keeps names like "../sbin/x" inside the listed directories.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (auto const& dir : dirs) {
        std::string path = dir + "/" + std::string(name);
        struct stat info {};
        // Directories are tried in order; the first holding an executable regular file wins.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

std::vector<std::string> minimal_environment()
{
    static constexpr const char* kept[] = { "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
        "DBUS_SESSION_BUS_ADDRESS", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES" };
    // PATH is fixed; a kept variable is copied only when it is set.
    std::vector<std::string> environment { "PATH=/usr/sbin:/usr/bin:/sbin:/bin" };
    for (const char* name : kept) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

SecretText::~SecretText() { clear(); }

void SecretText::clear()
{
    // The whole buffer is wiped, not only the first m_length bytes, with a call the optimiser does
    // not drop.
    sodium_memzero(m_bytes.data(), m_bytes.size());
    m_length = 0;
}

Result<int> run_and_wait(const std::vector<std::string>& argv)
{
    KV_ASSIGN_OR_RETURN(pid_t pid, spawn(argv, -1, -1));
    return wait_for(pid, argv[0]);
}

Result<int> run_capturing(const std::vector<std::string>& argv, SecretText& output)
{
    // Wiping first leaves output empty if the start fails.
    output.clear();
    Pipe out;
    if (!out.ok())
        return fail(errno_text("failed to start " + argv.at(0), errno));
    KV_ASSIGN_OR_RETURN(pid_t pid, spawn(argv, -1, out.write_end()));
    // The parent's write end must close, or read never sees end of file after the child exits.
    out.close_write();
    while (true) {
        char* target = output.m_bytes.data() + output.m_length;
        size_t room = output.m_bytes.size() - output.m_length;
        char discard[256];
        // When the buffer is full, further output is read into a scratch buffer, wiped and
        // dropped, so a child printing over 4 KiB does not block on a full pipe.
        ssize_t got = room ? read(out.read_end(), target, room) : read(out.read_end(), discard, sizeof discard);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (room)
            output.m_length += static_cast<size_t>(got);
        else
            sodium_memzero(discard, sizeof discard);
    }
    // Only one line break goes: "pw\n\n" becomes "pw\n", and the freed byte is set to NUL.
    if (output.m_length > 0 && output.m_bytes[output.m_length - 1] == '\n')
        output.m_bytes[--output.m_length] = '\0';
    return wait_for(pid, argv[0]);
}

Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input)
{
    Pipe in;
    if (!in.ok())
        return fail(errno_text("failed to start " + argv.at(0), errno));
    KV_ASSIGN_OR_RETURN(pid_t pid, spawn(argv, in.read_end(), -1));
    // With the parent's read end closed, writing after the child exits fails with EPIPE instead of
    // blocking on a full pipe.
    in.close_read();
    int error = 0;
    bool written = write_all_without_sigpipe(in.write_end(), input, error);
    // Closing gives the child end of file before the wait, so a program that reads to the end can
    // finish.
    in.close_write();
    // The child is reaped even after a failed write; that error then outranks its exit status.
    auto status = wait_for(pid, argv[0]);
    if (!written)
        return fail(errno_text("failed to write to " + argv[0], error));
    return status;
}

} // namespace kv::installer
