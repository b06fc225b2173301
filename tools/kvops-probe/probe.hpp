// kvops-probe: subcommands register themselves with a static Registration.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv::probe {

// Returns the process exit code; args excludes the program and subcommand names.
using Command = std::function<int(const std::vector<std::string>& args)>;

struct Registration {
    Registration(std::string name, std::string usage, Command command);
};

} // namespace kv::probe
