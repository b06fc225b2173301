// The administrators' network keys for WebKit; see network_settings.hpp.
#include "platform/web/network_settings.hpp"

#include <cstdlib>
#include <vector>

namespace kv::platform {

// The third argument 1 replaces any value already in the environment.
void set_negotiate_allowlist(const Policy& policy)
{
    ::setenv("SOUP_GSSAPI_TRUSTED_URIS", negotiate_trusted_uris(policy.negotiate_hosts).c_str(), 1);
}

void apply_proxy_policy(WebKitWebContext* context, const Policy& policy)
{
    // Without a proxy policy, or in System mode, WebKit keeps its own proxy settings.
    if (!policy.proxy || policy.proxy->mode == ProxyPolicy::Mode::System)
        return;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    if (policy.proxy->mode == ProxyPolicy::Mode::None) {
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        return;
    }
    // A null-terminated array of pointers into the policy's strings, which live for the whole
    // call.
    std::vector<const char*> ignore;
    for (const std::string& host : policy.proxy->ignore_hosts)
        ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(policy.proxy->url.c_str(), ignore.data());
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

} // namespace kv::platform
