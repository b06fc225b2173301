// Korvane Ops Desktop. This is the launcher; a real start continues in the
// shell module at kv::platform::run (src/platform/platform_main.cpp), which
// builds the desktop adapters, and kv::run in src/startup/startup.cpp, the
// startup sequence: start reading there.
#include "links/single_instance.hpp"
#include "platform/links/activation_token.hpp"
#include "platform/links/instance_bus_gdbus.hpp"
#include "platform/shell_module.hpp"
#include "startup/startup.hpp"
#include "updater/bundle_mark.hpp"

#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string executable_path(const char* argv0)
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return argv0 ? argv0 : "";
    return std::string(buffer, static_cast<size_t>(length));
}

// Only the program's own folders are searched, never the library path or the
// working directory: the module runs with the user's secrets.
void* load_shell_entry(const std::string& executable, const char* entry_name)
{
    std::string dir = executable.substr(0, executable.find_last_of('/') + 1);
    std::string error;
    for (const std::string& candidate : { dir + kv::platform::shell_module_file,
             dir + "../" KVOPS_PRIVATE_LIB_DIR "/" + kv::platform::shell_module_file,
             std::string(KVOPS_SHELL_INSTALL_DIR "/") + kv::platform::shell_module_file }) {
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = ::dlerror();
            break;
        }
        if (void* entry = ::dlsym(module, entry_name))
            return entry;
        error = candidate + ": " + entry_name + " fehlt (Programmdatei und Modul passen nicht zusammen)";
        break;
    }
    kv::fail_startup(error.empty() ? std::string(kv::platform::shell_module_file) + " nicht gefunden" : error);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (auto answer = kv::early_answer(args)) {
        // The report reads JSON files with the core the module holds; the
        // launcher stays small for the hand-over.
        if (answer->policy_report)
            return reinterpret_cast<kv::platform::PolicyEntry>(
                load_shell_entry(executable_path(argc > 0 ? argv[0] : nullptr), kv::platform::policy_entry_name))();
        std::fputs(answer->out.c_str(), stdout);
        return 0;
    }
    const std::string activation_token = kv::platform::activation_token_from_environment();
    // A later start only hands its arguments over: the bus round trip is all
    // it costs.
    {
        kv::platform::ActivationTokens not_served; // this bus only calls; the running copy takes the token
        kv::platform::GdbusInstanceBus bus(not_served, activation_token);
        auto handed = kv::hand_over_to_running_copy(bus, args);
        if (!handed)
            kv::fail_startup(handed.error().message);
        if (*handed == kv::HandOver::Handed)
            return 0;
    }
    const std::string executable = executable_path(argc > 0 ? argv[0] : nullptr);
    const std::string bundle_type = kv::updater::bundle_type();
    kv::platform::ShellLaunch launch;
    launch.argc = argc;
    launch.argv = argv;
    launch.executable = executable.c_str();
    launch.bundle_type = bundle_type.c_str();
    launch.activation_token = activation_token.c_str();
    return reinterpret_cast<kv::platform::ShellEntry>(load_shell_entry(executable, kv::platform::shell_entry_name))(
        &launch);
}
