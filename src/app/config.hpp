// The built-in configuration: the program has no configuration file of its
// own (an administrators' policy file may narrow it, app/policy.hpp). Test
// and demo builds (KVOPS_TEST_BUILD) may replace the hosts, the update key,
// the policy file and the extra CA from the environment; release builds cannot.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct BuiltinConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string package_description;
    std::string portal_url; // https, portal host, path /operator
    std::string signin_hosts; // identity-provider hosts, ";"-separated as built
    std::string update_endpoint;
    std::string update_pubkey; // Base64 of a minisign public-key file
    std::string bundle_type; // "appimage", "deb", "rpm" or "" (no mark)
    std::string deep_link_scheme;
    std::string windows_install_mode;
    // The administrators' policy file (app/policy.hpp); test builds take
    // KVOPS_POLICY_FILE instead when it is set.
    std::string policy_file;
    std::optional<std::string> extra_ca_file; // test builds only
    // Test builds only: where the installer takes pkexec, sudo and the
    // dialogs from instead of the system's program directories (":"-separated).
    std::optional<std::string> install_tool_dirs;
    bool test_build = false;
    bool developer_extras = false; // web inspector; test builds only
    std::optional<std::string> print_file; // test builds only: print into this PDF, without the dialog
};

inline constexpr std::array<std::string_view, 5> bundle_icon_files {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The one configuration of this process.
const BuiltinConfig& builtin_config();

// Checks the decoded shape of a minisign public key (two lines, 114 bytes);
// returns the reason when it is wrong.
std::optional<std::string> check_pubkey_shape(std::string_view base64_key);

// Built-in content: the offline page, the page shown for a refused
// certificate and the one for a page that keeps crashing (both take their
// style from the offline page), and the default window icon.
std::string_view offline_page_html();
std::string_view untrusted_page_html();
std::string_view crashed_page_html();
// 32 x 32 RGBA pixels, 4096 bytes.
std::string_view default_window_icon_rgba();

} // namespace kv
