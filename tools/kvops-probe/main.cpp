// kvops-probe: prints what the program's pure rules make of an input, for
// debugging without a display. `kvops-probe` alone lists the subcommands.
#include "probe.hpp"

#include <cstdio>
#include <map>

namespace kv::probe {
namespace {

struct Entry {
    std::string usage;
    Command command;
};

std::map<std::string, Entry>& registry()
{
    static std::map<std::string, Entry> commands;
    return commands;
}

} // namespace

Registration::Registration(std::string name, std::string usage, Command command)
{
    registry().emplace(std::move(name), Entry { std::move(usage), std::move(command) });
}

} // namespace kv::probe

int main(int argc, char** argv)
{
    auto& commands = kv::probe::registry();
    if (argc >= 2) {
        auto it = commands.find(argv[1]);
        if (it != commands.end())
            return it->second.command(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fputs("usage: kvops-probe COMMAND [ARGS]\n", stderr);
    for (auto const& [name, entry] : commands)
        std::fprintf(stderr, "  kvops-probe %s %s\n", name.c_str(), entry.usage.c_str());
    return 2;
}
