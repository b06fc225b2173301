// kvops-probe deeplink: the address the deep-link handler would load.
#include "probe.hpp"

#include "app/config.hpp"
#include "links/deep_link_handler.hpp"
#include "url/url.hpp"

#include <cstdio>

namespace {

int deeplink_command(const std::vector<std::string>& args)
{
    // Exactly one argument is accepted. Usage errors exit with 2, as does a built-in portal URL
    // that does not parse.
    if (args.size() != 1) {
        std::fputs("usage: kvops-probe deeplink TEXT\n", stderr);
        return 2;
    }
    const auto portal = kv::url::Url::parse(kv::builtin_config().portal_url);
    if (!portal) {
        std::fputs("the built-in portal URL does not parse\n", stderr);
        return 2;
    }
    // The target is resolved against the portal URL after with_root_path. When deep_link_target
    // yields nothing, the link is reported as "ignored" with exit code 1.
    const auto target = kv::deep_link_target(portal->with_root_path(), args[0]);
    if (!target) {
        std::puts("ignored");
        return 1;
    }
    std::puts(target->c_str());
    return 0;
}

const kv::probe::Registration registration {
    "deeplink", "TEXT  the address a korvane-ops:// link loads on the built-in portal; \"ignored\" (exit 1) otherwise",
    deeplink_command};

} // namespace
