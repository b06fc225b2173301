// The built-in configuration and its test-build overrides.
#include "app/config.hpp"

#include "build_config.hpp"

#include <cstdlib>
#include <sodium.h>
#include <string>

namespace kv {
namespace {

#ifdef KVOPS_TEST_BUILD
std::string env_or(const char* name, std::string fallback)
{
    // An unset or empty variable keeps the fallback, so a variable cannot clear a setting.
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : std::move(fallback);
}
#endif

BuiltinConfig make_config()
{
    BuiltinConfig config;
    config.product_name = "Korvane Ops";
    config.version = "0.1.0";
    config.identifier = "org.korvane.ops";
    config.package_name = "korvane-ops";
    config.package_description = "Korvane Ops Desktop";
    config.portal_url = build::portal_url;
    config.signin_hosts = build::signin_hosts;
    config.update_endpoint = build::update_endpoint;
    config.update_pubkey = build::update_pubkey;
    // The build value "none" becomes an empty bundle type.
    config.bundle_type = std::string(build::bundle_type) == "none" ? "" : build::bundle_type;
    config.deep_link_scheme = "korvane-ops";
    config.windows_install_mode = "passive";
    config.policy_file = "/etc/korvane-ops/policy.json";
#ifdef KVOPS_TEST_BUILD
    // Only test and demo builds read these; see README "Test and demo builds".
    config.test_build = true;
    config.developer_extras = true;
    // Each override falls back to the built-in value.
    config.portal_url = env_or("KVOPS_PORTAL_URL", config.portal_url);
    config.signin_hosts = env_or("KVOPS_SIGNIN_HOSTS", config.signin_hosts);
    config.update_endpoint = env_or("KVOPS_UPDATE_ENDPOINT", config.update_endpoint);
    config.update_pubkey = env_or("KVOPS_UPDATE_PUBKEY", config.update_pubkey);
    config.policy_file = env_or("KVOPS_POLICY_FILE", config.policy_file);
    // The extra CA file is set only when the variable or, failing that, the build value is
    // non-empty.
    std::string ca = env_or("KVOPS_EXTRA_CA_FILE", build::extra_ca_file);
    if (!ca.empty())
        config.extra_ca_file = ca;
    if (std::string print = env_or("KVOPS_TEST_PRINT_FILE", ""); !print.empty())
        config.print_file = print;
    if (std::string tools = env_or("KVOPS_INSTALL_TOOL_DIRS", ""); !tools.empty())
        config.install_tool_dirs = tools;
#endif
    return config;
}

} // namespace

const BuiltinConfig& builtin_config()
{
    // Built once, on the first call; environment changes after that are not seen.
    static const BuiltinConfig config = make_config();
    return config;
}

std::optional<std::string> check_pubkey_shape(std::string_view base64_key)
{
    // A 114-byte file encodes to exactly 152 Base64 characters (38 groups of 3 bytes), so the
    // right key has no padding.
    if (base64_key.size() != 152 || base64_key.ends_with('='))
        return "the key must be 152 Base64 characters without padding";
    // 152 characters decode to at most 114 bytes, which fit.
    unsigned char decoded[120];
    size_t length = 0;
    if (sodium_base642bin(decoded, sizeof decoded, base64_key.data(), base64_key.size(), nullptr, &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL_NO_PADDING)
        != 0)
        return "the key is not valid Base64";
    std::string_view file(reinterpret_cast<const char*>(decoded), length);
    // Only the shape is checked: 114 bytes in two lines, the comment line ending at index 56 and
    // the key line at 113; the key bytes themselves are not judged.
    if (length != 114 || file[56] != '\n' || file[113] != '\n' || !file.starts_with("untrusted comment: "))
        return "the key does not decode to a two-line minisign public-key file";
    // nullopt means the key passed; any other value is the reason to give the caller.
    return std::nullopt;
}

} // namespace kv
