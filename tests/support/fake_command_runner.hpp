// External commands for unit tests: records every argument vector and
// answers as planned, without starting anything.
#pragma once

#include "base/process_runner.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kv::fake {

class FakeCommandRunner final : public CommandRunner {
public:
    bool is_installed(const std::string& program) override { return !missing.contains(program); }
    Result<void> run(const std::vector<std::string>& argv) override
    {
        runs.push_back(argv);
        if (auto failure = failures.find(argv.at(0)); failure != failures.end())
            return fail(failure->second);
        return {};
    }

    std::set<std::string> missing; // programs not installed
    std::map<std::string, std::string> failures; // program -> error text
    std::vector<std::vector<std::string>> runs;
};

} // namespace kv::fake
