// The startup sequence: from the process arguments and the built-in
// configuration to a running main loop.
#pragma once

#include "app/platform.hpp"
#include "app/start_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kv {

class App;

// What a start answers without starting: the text to print, or, for
// "--policy", that the shell module's policy report is to be printed (it
// reads the policy and settings files with the core the module holds).
struct EarlyAnswer {
    std::string out = {};
    bool policy_report = false;
};

// "--version", "--help" and "--policy" are answered before anything starts
// (so they never reach a running copy); nullopt to start.
std::optional<EarlyAnswer> early_answer(const std::vector<std::string>& args);

// Prints "Korvane Ops konnte nicht starten: {message}" and aborts.
[[noreturn]] void fail_startup(const std::string& message);

// Runs the program on the given platform; returns the exit code. A startup
// failure prints "Korvane Ops konnte nicht starten: ..." and aborts.
int run(Platform platform);

// The exit code when an update was installed but the new program did not start.
inline constexpr int restart_failed_exit_code = 1;

// Test hook: when set, the setup step fails with this text (see README).
inline constexpr const char* injected_setup_failure_env = "KVOPS_TEST_FAIL_SETUP";

} // namespace kv
