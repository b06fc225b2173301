// Running external commands with posix_spawnp.
#include "base/process_runner.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The child receives this process's environment as it is.
extern char** environ;

namespace kv {

bool PosixCommandRunner::is_installed(const std::string& program)
{
    // This needs a regular file that the real user may execute, so a directory with the program's
    // name does not count.
    auto executable = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty())
        return false;
    // A name that contains a slash is a path, so it is checked directly without any PATH search.
    if (program.find('/') != std::string::npos)
        return executable(program);
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to a fixed list; for example, PATH="/opt/bin::/usr/bin" tries
    // /opt/bin, then ".", then /usr/bin.
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry is the current directory, as execvp reads it.
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (executable(candidate))
            return true;
        if (colon == std::string_view::npos)
            return false;
        dirs.remove_prefix(colon + 1);
    }
}

Result<void> PosixCommandRunner::run(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return fail("no command to run");
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawn_error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (spawn_error != 0)
        return fail(argv[0] + ": " + std::strerror(spawn_error));
    int status = 0;
    // Waiting continues past signal interruptions, and any other wait failure is reported as an
    // error.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(argv[0] + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    // Death by a signal is reported apart from a nonzero exit, such as "xdg-open exited with
    // status 3".
    if (WIFSIGNALED(status))
        return fail(argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
    return fail(argv[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

} // namespace kv
