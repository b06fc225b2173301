// The administrators' policy file (/etc/korvane-ops/policy.json): what it may
// fix, how it is read, and when it is not applied at all. The policy only
// narrows or redirects the built-in configuration and the user's choices;
// the program runs as it always did without one.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class App;

// The administrators' pick of a client certificate for a host: "host" as
// navigation compares hosts (lower case), the certificate as a pkcs11: URI.
struct ClientCertificateRule {
    std::string host;
    std::string certificate;
    bool operator==(const ClientCertificateRule&) const = default;
};

// What the policy file fixes; an absent member leaves that choice as it is
// without a policy.
// (Every member has its initializer, so that a policy written with
// designated initializers may name only what it fixes.)
// The proxy for the page and the updater. "system" follows the desktop's
// settings (GIO's resolver: GNOME's settings, PAC, the usual environment
// variables), "none" connects directly, "manual" uses `url` for every host
// but those of `ignore_hosts`.
struct ProxyPolicy {
    enum class Mode { System, None, Manual };
    Mode mode = Mode::System;
    std::string url = {}; // "http://host:port", only with Manual
    std::vector<std::string> ignore_hosts = {}; // only with Manual
    bool operator==(const ProxyPolicy&) const = default;
};

struct Policy {
    std::optional<bool> close_action_quit = std::nullopt;
    std::optional<bool> autostart = std::nullopt;
    std::optional<bool> updates_on = std::nullopt;
    std::optional<std::string> update_manifest = std::nullopt; // an https URL, in the parser's form
    std::vector<std::string> signin_hosts = {}; // "host" or "host:port", as navigation compares them
    std::optional<double> reload_after_sleep_minutes = std::nullopt;
    std::optional<bool> software_rendering = std::nullopt;
    std::vector<ClientCertificateRule> client_certificates = {};
    std::optional<ProxyPolicy> proxy = std::nullopt;
    std::vector<std::string> negotiate_hosts = {}; // "host" or "host:port", as normalized_signin_host gives them
    bool operator==(const Policy&) const = default;
};

// The one text the portal gets for a setting or an update command the policy
// has taken out of the user's hands.
inline constexpr const char* policy_managed_error = "Diese Einstellung wird von Ihrer Organisation verwaltet.";

// Where a value in force comes from.
enum class ValueSource { BuiltIn, PolicyFile, SettingsFile, AutostartEntry };
// "built in", "policy file", "settings.json", "autostart entry".
const char* value_source_name(ValueSource source);

// A value in force and where it comes from.
template<class T>
struct InForce {
    T value;
    ValueSource source;
    bool operator==(const InForce&) const = default;
};

// One key of the file: its name and how its value is read into a Policy.
// Adding a key is adding a row to policy_keys (policy.cpp); `read` sees the
// whole JSON value, so a key may take an object or a list of objects.
struct PolicyKey {
    std::string_view name;
    // Fills the key's member of `policy`; the reason on a value of the wrong
    // type or out of range, in which case `policy` is left untouched.
    std::optional<std::string> (*read)(const nlohmann::ordered_json& value, Policy& policy);
};
std::span<const PolicyKey> policy_keys();

// A file's text read as a policy: each unknown key and each key with an
// unusable value is skipped on its own, with one line in `skipped`.
struct ParsedPolicy {
    Policy policy;
    std::vector<std::string> skipped;
};
// Fails, with the reason, when the text is not one JSON object.
Result<ParsedPolicy> parse_policy(std::string_view text);

// What stat says about the file that was opened.
struct PolicyFileFacts {
    bool regular_file = true;
    uint32_t owner = 0;
    uint32_t mode = 0644; // permission bits
};
// The reason a file with these facts is not applied: it must be a regular
// file owned by root that neither its group nor others may write.
std::optional<std::string> check_policy_file(const PolicyFileFacts& facts);

// The reading of the file at start (and for --policy).
enum class PolicyState {
    Absent, // no file: nothing is fixed
    Applied, // read; keys it could not use are in `messages`
    Refused, // owner, mode, kind or reading failed: not applied
    Broken, // not one JSON object: not applied
};
struct LoadedPolicy {
    std::string path;
    PolicyState state = PolicyState::Absent;
    Policy policy; // empty unless Applied
    // One line each for the standard error stream ("Richtlinie {path}: ...").
    std::vector<std::string> messages;
};
// Opens, checks and parses the file; never fails, the outcome is in `state`.
LoadedPolicy load_policy(const std::string& path);

// The notification shown once per start when the file is Broken.
std::string broken_policy_notification(const std::string& path);

// Whether a value is usable as minutes of sleep before the portal reloads
// (a number, not below zero); shared by settings.json and the policy file.
std::optional<double> reload_minutes_from(const nlohmann::ordered_json& value);

// Checks one sign-in host entry ("host" or "host:port") and returns it as
// navigation compares hosts (lower case, no default port); nullopt when it
// is no such entry.
std::optional<std::string> normalized_signin_host(std::string_view entry);

// "system", "none" or "manual".
const char* proxy_mode_name(ProxyPolicy::Mode mode);

// The value of SOUP_GSSAPI_TRUSTED_URIS for the hosts that may use Negotiate
// (Kerberos): https only, whole host names, port 443 unless one is named.
// With no hosts it names one that never matches, as the HTTP stack would
// otherwise allow Negotiate for every https host.
std::string negotiate_trusted_uris(const std::vector<std::string>& hosts);

// The policy of this run: the record registered at start, or an empty policy
// (nothing fixed) when none is.
const Policy& policy_of(App& app);

} // namespace kv
