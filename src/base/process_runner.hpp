// Running external desktop commands: always with an argument vector, never
// through a shell, and waiting for them to end.
#pragma once

#include "base/result.hpp"

#include <string>
#include <vector>

namespace kv {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // True when `program` is found in PATH as an executable file.
    virtual bool is_installed(const std::string& program) = 0;
    // Runs argv[0] (looked up in PATH) with the rest as its arguments and
    // waits; an error unless it exits with status 0.
    virtual Result<void> run(const std::vector<std::string>& argv) = 0;
};

// posix_spawnp and waitpid; the child inherits the environment and the
// standard streams.
class PosixCommandRunner final : public CommandRunner {
public:
    bool is_installed(const std::string& program) override;
    Result<void> run(const std::vector<std::string>& argv) override;
};

} // namespace kv
