// File systems of a test's own, mounted without privilege: a child process
// gets a mount namespace of its own (inside a new user namespace when the
// user may not mount, as `unshare -rm` does), so whatever it mounts is seen
// by it alone and goes with it.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

inline bool write_proc_file(const char* path, const std::string& text)
{
    FILE* file = std::fopen(path, "w");
    if (!file)
        return false;
    bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
}

// Gives the calling process (forked, single-threaded) a private mount
// namespace: directly when the user may mount, else inside a new user
// namespace in which the user is root.
inline bool enter_private_mounts()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_proc_file("/proc/self/setgroups", "deny")
            || !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Runs `body` in a child process that has a tmpfs (mount `options`) over
// `mount_point`, in a mount namespace of its own. Returns what `body`
// returns (its failures, "" when there are none), or nullopt when no such
// file system can be had here.
inline std::optional<std::string> on_private_tmpfs(
    const std::string& mount_point, const std::string& options, const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (!enter_private_mounts() || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(77);
        std::string failures = body();
        (void)!::write(fds[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string failures;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        failures.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failures + "the child process failed";
    return failures;
}

} // namespace kv::test
