// kvops-probe nav: the navigation policy's verdict for an address.
#include "probe.hpp"

#include "app/config.hpp"
#include "page/navigation_policy.hpp"
#include "url/url.hpp"

#include <cstdio>

namespace {

int nav_command(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 3) {
        std::fputs("usage: kvops-probe nav URL [PORTAL_HOST] [SIGNIN_HOSTS]\n", stderr);
        return 2;
    }
    const std::optional<kv::url::Url> url = kv::url::Url::parse(args[0]);
    if (!url) {
        // The web view never navigates to an address that does not parse.
        std::puts("invalid");
        return 1;
    }
    const std::string portal_host = args.size() >= 2 ? args[1] : kv::builtin_portal_host();
    const std::vector<std::string> signin_hosts
        = kv::parse_signin_hosts(args.size() == 3 ? args[2] : kv::builtin_config().signin_hosts);
    std::puts(std::string(kv::to_string(kv::classify_navigation(*url, portal_host, signin_hosts))).c_str());
    return 0;
}

const kv::probe::Registration registration {
    "nav", "URL [PORTAL_HOST] [SIGNIN_HOSTS]  InApp, External, Blocked or SignIn; \"invalid\" (exit 1) when URL does not parse",
    nav_command};

} // namespace
