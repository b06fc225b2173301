// The shell module's one exported symbol: the launcher (main.cpp) enters here
// for a real start.
#include "platform/platform_main.hpp"

extern "C" [[gnu::visibility("default")]] int korvane_ops_shell_main_v1(const kv::platform::ShellLaunch* launch)
{
    return kv::platform::run(*launch);
}
