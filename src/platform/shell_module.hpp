// The program is two files. The executable is a small launcher: it answers
// "--version" and "--help" and hands a later start's arguments to the running
// copy with nothing but GIO loaded, so a hand-over never pays for loading GTK
// and WebKit. Only a real start loads the shell module (GTK, WebKit and the
// whole core) and enters it here.
#pragma once

namespace kv::platform {

struct ShellLaunch {
    int argc = 0;
    char** argv = nullptr;
    const char* executable = ""; // the launcher's own path: the installed program
    const char* bundle_type = ""; // the launcher's bundle-type mark ("" when none)
    const char* activation_token = ""; // this start's token, taken from the environment
};

// The module file: beside the program in a build tree, in ../lib/korvane-ops
// when installed.
inline constexpr const char* shell_module_file = "libkorvane-ops-shell.so";
// The entry's name carries the interface's version: a launcher never enters a
// module built for another ShellLaunch.
inline constexpr const char* shell_entry_name = "korvane_ops_shell_main_v1";
using ShellEntry = int (*)(const ShellLaunch*);

// `korvane-ops --policy`: prints the settings in force and returns the exit code.
inline constexpr const char* policy_entry_name = "korvane_ops_policy_v1";
using PolicyEntry = int (*)();

} // namespace kv::platform
