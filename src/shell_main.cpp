// The shell module's exported symbols: the launcher (main.cpp) enters here
// for a real start, and for `--policy`.
#include "platform/platform_main.hpp"
#include "startup/policy_report.hpp"

extern "C" [[gnu::visibility("default")]] int korvane_ops_shell_main_v1(const kv::platform::ShellLaunch* launch)
{
    return kv::platform::run(*launch);
}

extern "C" [[gnu::visibility("default")]] int korvane_ops_policy_v1()
{
    return kv::print_policy_answer();
}
