// What a start answers before anything is loaded: the launcher links only
// this file of the startup folder, so it stays small.
#include "startup/startup.hpp"

#include "app/config.hpp"
#include "updater/bundle_mark.hpp"

#include <cstdio>
#include <cstdlib>

namespace kv {

[[noreturn]] void fail_startup(const std::string& message)
{
    std::fprintf(stderr, "Korvane Ops konnte nicht starten: %s\n", message.c_str());
    // Flushed by hand because abort ends the process without the stream flushing that a normal
    // exit does.
    std::fflush(stderr);
    std::abort();
}

std::optional<EarlyAnswer> early_answer(const std::vector<std::string>& args)
{
    auto const& config = builtin_config();
    // Index 0 is the program's own path; arguments are checked in order and the first known one
    // answers, so "--help --version" prints the help.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--version") {
            std::string type = updater::bundle_type();
            // With an empty bundle type in a test build the parenthesis reads "(no bundle type,
            // test build)"; the line ends with a newline.
            return EarlyAnswer { config.product_name + " " + config.version + " ("
                + (type.empty() ? "no bundle type" : type) + (config.test_build ? ", test build" : "") + ")\n" };
        }
        if (args[i] == "--policy")
            return EarlyAnswer { .policy_report = true };
        if (args[i] == "--help") {
            // The help is one literal, so a new option needs its line here as well as its check in
            // this loop.
            return EarlyAnswer { "Usage: korvane-ops [--hidden | --quit] [--clear-site-data] [korvane-ops://LINK]\n\n"
                   "  --hidden             start with the window hidden in the tray\n"
                   "  --clear-site-data    sign out everywhere: remove the cookies, storage and\n"
                   "                       caches of every site, then load the portal (also in\n"
                   "                       the running copy)\n"
                   "  --automation         let a WebDriver session drive the window (a separate\n"
                   "                       copy with a private, temporary profile)\n"
                   "  --quit               end the running copy (as the tray's quit does)\n"
                   "  korvane-ops://open?path=/operator/...\n"
                   "                       open a page of the operator area (in the running copy)\n"
                   "  --policy             print the settings in force and where each comes from\n"
                   "                       (built in, policy file, settings.json) as JSON; exit\n"
                   "                       code 2 when the policy file is not applied\n"
                   "  --version            print the version and the package type\n"
                   "  --help               print this help\n" };
        }
    }
    // Unknown arguments, links, --hidden and --quit all fall through to a normal start.
    return std::nullopt;
}

} // namespace kv
