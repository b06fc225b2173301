// kvops-probe config: the built-in configuration as JSON.
// kvops-probe offline-page [PORTAL_URL [FAILED_URL]]: the offline page as served
// after a load of FAILED_URL (default: the portal URL) failed.
#include "probe.hpp"

#include "app/config.hpp"
#include "page/builtin_pages.hpp"
#include "page/navigation_policy.hpp"
#include "startup/startup.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// Prints the built-in configuration. The start context comes from the built-in portal URL, so the
// portal fields show what that parse produced; a parse error goes to stderr with exit code 1.
int print_config(const std::vector<std::string>&)
{
    auto const& config = kv::builtin_config();
    auto context = kv::make_start_context(config.portal_url, {});
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 1;
    }
    std::string domain = context->portal_host;
    if (domain.starts_with("www."))
        domain = domain.substr(4);
    // ordered_json keeps the keys in this order, and an empty bundle type is written as null
    // instead of an empty string.
    nlohmann::ordered_json out {
        { "productName", config.product_name },
        { "version", config.version },
        { "identifier", config.identifier },
        { "packageName", config.package_name },
        { "description", config.package_description },
        { "portalUrl", context->portal_url.href() },
        { "portalOrigin", context->portal_origin.href() },
        { "portalHost", context->portal_host },
        { "portalDomain", domain },
        { "signinHosts", kv::parse_signin_hosts(config.signin_hosts) },
        { "updateEndpoint", config.update_endpoint },
        { "updatePubkey", config.update_pubkey },
        { "bundleType", config.bundle_type.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(config.bundle_type) },
        { "deepLinkScheme", config.deep_link_scheme },
        { "testBuild", config.test_build },
    };
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}

int print_offline_page(const std::vector<std::string>& args)
{
    // Either argument may be left out. The portal URL falls back to the built-in one, and the
    // failed address falls back to the parsed portal href.
    std::string portal_url = args.empty() ? kv::builtin_config().portal_url : args[0];
    auto context = kv::make_start_context(portal_url, {});
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 1;
    }
    kv::BuiltinPages pages(context->portal_host, context->portal_url.href());
    std::string failed = args.size() > 1 ? args[1] : context->portal_url.href();
    // When document gives no value, an empty string is printed and the exit code stays 0.
    std::fputs(pages.document(pages.open({ kv::BuiltinPageKind::Offline, failed })).value_or("").c_str(), stdout);
    return 0;
}

// Both commands register during static initialization. config takes no arguments, so its usage
// text is empty.
kv::probe::Registration config_command("config", "", print_config);
kv::probe::Registration offline_page_command("offline-page", "[PORTAL_URL [FAILED_URL]]", print_offline_page);

} // namespace
