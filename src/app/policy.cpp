// The policy file: its keys as a table, the reading of its text and the
// checks of the file itself.
#include "app/policy.hpp"

#include "app/app.hpp"
#include "base/json_nesting.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// A policy is a handful of lines; anything near this size is not one.
constexpr size_t max_policy_bytes = 1 << 20;

// Accepts only a JSON string equal to one of the two choices: the second sets `target` to true,
// the first to false. Any other type or text leaves `target` untouched and returns the message
// naming both choices, e.g. ("tray", "quit") with "quit" gives true.
std::optional<std::string> read_choice(
    const Json& value, std::string_view first, std::string_view second, std::optional<bool>& target)
{
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == first || text == second) {
            target = text == second;
            return std::nullopt;
        }
    }
    return "erwartet \"" + std::string(first) + "\" oder \"" + std::string(second) + "\"";
}

// "quit" sets close_action_quit to true, "tray" to false.
std::optional<std::string> read_close_action(const Json& value, Policy& policy)
{
    return read_choice(value, "tray", "quit", policy.close_action_quit);
}

std::optional<std::string> read_autostart(const Json& value, Policy& policy)
{
    if (!value.is_boolean())
        return "erwartet true oder false";
    policy.autostart = value.get<bool>();
    return std::nullopt;
}

std::optional<std::string> read_updates(const Json& value, Policy& policy)
{
    std::optional<bool> off;
    // `off` is set only when read_choice succeeds, so the dereference below is reached only with a
    // value: "off" gives updates_on false, "on" gives true.
    if (auto problem = read_choice(value, "on", "off", off))
        return problem;
    policy.updates_on = !*off;
    return std::nullopt;
}

// Only a parseable https address with a non-empty host is taken, and it is stored as the parser's
// href rather than as written.
std::optional<std::string> read_update_manifest(const Json& value, Policy& policy)
{
    constexpr const char* expected = "erwartet eine https-Adresse";
    if (!value.is_string())
        return expected;
    auto url = url::Url::parse(value.get_ref<const std::string&>());
    if (!url || url->scheme() != "https" || url->hostname().empty())
        return expected;
    policy.update_manifest = url->href();
    return std::nullopt;
}

// All or nothing: one entry that is not a string or not a host[:port] refuses the whole key, and
// policy.signin_hosts keeps whatever it held before.
std::optional<std::string> read_signin_hosts(const Json& value, Policy& policy)
{
    constexpr const char* expected = "erwartet eine Liste von Hosts (host oder host:port)";
    if (!value.is_array())
        return expected;
    std::vector<std::string> hosts;
    for (const Json& entry : value) {
        auto host = entry.is_string() ? normalized_signin_host(entry.get_ref<const std::string&>()) : std::nullopt;
        if (!host)
            return std::string(expected) + "; " + entry.dump() + " ist keiner";
        hosts.push_back(std::move(*host));
    }
    policy.signin_hosts = std::move(hosts);
    return std::nullopt;
}

std::optional<std::string> read_reload_after_sleep(const Json& value, Policy& policy)
{
    // Any finite number from 0 up, fractions included, is taken.
    auto minutes = reload_minutes_from(value);
    if (!minutes)
        return "erwartet eine Zahl ab 0";
    policy.reload_after_sleep_minutes = minutes;
    return std::nullopt;
}

std::optional<std::string> read_rendering(const Json& value, Policy& policy)
{
    // "software" sets software_rendering to true, "auto" to false.
    return read_choice(value, "auto", "software", policy.software_rendering);
}

// Each entry must be an object with exactly the two members "host" and "certificate" (the size
// check refuses extra members); the certificate must start with "pkcs11:" and the host is
// normalised like a sign-in host. One bad entry refuses the whole list.
std::optional<std::string> read_client_certificates(const Json& value, Policy& policy)
{
    constexpr const char* expected = "erwartet eine Liste von {\"host\": …, \"certificate\": \"pkcs11:…\"}";
    if (!value.is_array())
        return expected;
    std::vector<ClientCertificateRule> rules;
    for (const Json& entry : value) {
        // operator[] on the const object is reached only after contains() has found the member.
        const Json* host = entry.is_object() && entry.contains("host") ? &entry["host"] : nullptr;
        const Json* certificate = entry.is_object() && entry.contains("certificate") ? &entry["certificate"] : nullptr;
        auto normalized
            = host && host->is_string() ? normalized_signin_host(host->get_ref<const std::string&>()) : std::nullopt;
        if (!normalized || !certificate || !certificate->is_string() || entry.size() != 2
            || !certificate->get_ref<const std::string&>().starts_with("pkcs11:"))
            return std::string(expected) + "; " + entry.dump() + " ist keiner";
        rules.push_back({ std::move(*normalized), certificate->get<std::string>() });
    }
    policy.client_certificates = std::move(rules);
    return std::nullopt;
}

// The network keys: the proxy of the page and the updater, and the hosts
// that may sign in with Kerberos.

// "http://host:port": no user name or password (they belong in the user's
// secret store, never in a file), no path.
std::optional<std::string> proxy_url_from(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    auto url = url::Url::parse(text);
    // The raw-text search for '@', '?' and '#' also catches an empty user part, query or fragment
    // that leaves the parsed fields empty.
    if (!url || url->scheme() != "http" || url->hostname().empty() || !url->username().empty()
        || !url->password().empty() || (url->pathname() != "/" && !url->pathname().empty())
        || text.find_first_of("@?#") != std::string::npos)
        return std::nullopt;
    return "http://" + url->hostname() + ":" + std::to_string(url->port().value_or(80));
}

// A host the proxy is not used for, as the resolver takes it: a name,
// "*.domain", an address or an address range ("10.0.0.0/8"), each with an
// optional port.
bool usable_ignore_host(std::string_view entry)
{
    if (entry.empty() || entry.size() > 255)
        return false;
    return std::all_of(entry.begin(), entry.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c))
            || std::string_view(".-_*:/[]").find(c) != std::string_view::npos;
    });
}

std::optional<ProxyPolicy::Mode> proxy_mode_from(const Json& value)
{
    // The accepted spellings are exactly the names proxy_mode_name gives; a non-string value
    // matches none and yields nullopt.
    for (auto mode : { ProxyPolicy::Mode::System, ProxyPolicy::Mode::None, ProxyPolicy::Mode::Manual }) {
        if (value.is_string() && value.get_ref<const std::string&>() == proxy_mode_name(mode))
            return mode;
    }
    return std::nullopt;
}

std::optional<std::string> read_proxy(const Json& value, Policy& policy)
{
    // Any unknown member refuses the whole key before anything is read; a missing "mode" keeps the
    // ProxyPolicy default, and policy.proxy is replaced only on success.
    if (!value.is_object())
        return "erwartet ein Objekt mit \"mode\" (\"system\", \"none\" oder \"manual\"), \"url\" und \"ignoreHosts\"";
    for (const auto& [name, member] : value.items()) {
        if (name != "mode" && name != "url" && name != "ignoreHosts")
            return "\"" + name + "\" ist kein bekannter Eintrag";
    }
    ProxyPolicy proxy;
    if (value.contains("mode")) {
        auto mode = proxy_mode_from(value["mode"]);
        if (!mode)
            return "\"mode\": erwartet \"system\", \"none\" oder \"manual\"";
        proxy.mode = *mode;
    }
    if (proxy.mode != ProxyPolicy::Mode::Manual) {
        // An address kept for later does not change what the mode says.
        policy.proxy = std::move(proxy);
        // In "system" and "none" modes "url" and "ignoreHosts" are neither checked nor stored.
        return std::nullopt;
    }
    // "manual" needs a usable url; "ignoreHosts" stays optional but one bad entry refuses the
    // whole key.
    auto url = value.contains("url") ? proxy_url_from(value["url"]) : std::nullopt;
    if (!url)
        return "\"url\": erwartet bei \"manual\" eine Adresse http://host:port (ohne Benutzername und Passwort)";
    proxy.url = std::move(*url);
    if (value.contains("ignoreHosts")) {
        const Json& hosts = value["ignoreHosts"];
        if (!hosts.is_array())
            return "\"ignoreHosts\": erwartet eine Liste von Hosts";
        for (const Json& host : hosts) {
            if (!host.is_string() || !usable_ignore_host(host.get_ref<const std::string&>()))
                return "\"ignoreHosts\": " + host.dump() + " ist kein Host";
            proxy.ignore_hosts.push_back(host.get<std::string>());
        }
    }
    policy.proxy = std::move(proxy);
    return std::nullopt;
}

// Whole host names, as the HTTP stack compares them: it has no patterns, so
// "*.domain" is refused rather than silently matching nothing.
std::optional<std::string> read_negotiate_hosts(const Json& value, Policy& policy)
{
    constexpr const char* expected = "erwartet eine Liste von Hosts (host oder host:port)";
    if (!value.is_array())
        return expected;
    std::vector<std::string> hosts;
    for (const Json& entry : value) {
        // Patterns and comma lists are caught on the raw text before normalisation, so they get
        // their own message instead of the generic one.
        if (entry.is_string() && entry.get_ref<const std::string&>().find_first_of("*,") != std::string::npos)
            return "Muster und Listen wie " + entry.dump()
                + " werden nicht unterstützt; bitte jeden Host einzeln nennen";
        auto host = entry.is_string() ? normalized_signin_host(entry.get_ref<const std::string&>()) : std::nullopt;
        if (!host)
            return std::string(expected) + "; " + entry.dump() + " ist keiner";
        hosts.push_back(std::move(*host));
    }
    policy.negotiate_hosts = std::move(hosts);
    return std::nullopt;
}

// The readers are found by name, so the order here does not affect parsing; the array size must
// match the number of entries.
constexpr std::array<PolicyKey, 10> keys { {
    { "closeAction", read_close_action },
    { "autostart", read_autostart },
    { "updates", read_updates },
    { "updateManifest", read_update_manifest },
    { "signInHosts", read_signin_hosts },
    { "reloadAfterSleepMinutes", read_reload_after_sleep },
    { "rendering", read_rendering },
    { "clientCertificates", read_client_certificates },
    { "proxy", read_proxy },
    { "negotiateHosts", read_negotiate_hosts },
} };

const PolicyKey* find_key(std::string_view name)
{
    // Exact, case-sensitive match: "AutoStart" is not "autostart" and ends up as an unknown key.
    for (const PolicyKey& key : keys) {
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

std::string octal_mode(uint32_t mode)
{
    // Keeps the permission bits with setuid, setgid and sticky as four octal digits: st_mode
    // 0100664 gives "0664".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Reads the whole file behind `fd`, up to one byte past the limit.
Result<std::string> read_all(int fd)
{
    // Reads in 8 KiB chunks until end of file or until the text has grown past max_policy_bytes;
    // the oversized text is then refused by parse_policy's size check. EINTR is retried, other
    // read errors return the strerror text.
    std::string content;
    char buffer[8192];
    while (content.size() <= max_policy_bytes) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::strerror(errno));
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

} // namespace

const char* value_source_name(ValueSource source)
{
    switch (source) {
    case ValueSource::BuiltIn:
        return "built in";
    case ValueSource::PolicyFile:
        return "policy file";
    case ValueSource::SettingsFile:
        return "settings.json";
    case ValueSource::AutostartEntry:
        return "autostart entry";
    }
    // Reached only for a value outside the enumerators.
    return "built in";
}

// The span views the static table and stays valid for the whole process.
std::span<const PolicyKey> policy_keys() { return keys; }

Result<ParsedPolicy> parse_policy(std::string_view text)
{
    // Size and nesting depth are checked on the raw text before parsing, so oversized or deeply
    // nested input never reaches the JSON parser.
    if (text.size() > max_policy_bytes)
        return fail("größer als 1 MiB");
    if (json_nesting_depth(text) > max_json_nesting)
        return fail("zu tief verschachtelt");
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(std::string("kein gültiges JSON (") + error.what() + ")");
    }
    if (!json.is_object())
        return fail("kein JSON-Objekt");
    // Failures above reject the whole text; from here a key's problem only adds to `skipped` and
    // leaves that key's field as it was.
    ParsedPolicy parsed;
    // ordered_json keeps the file's member order, so the skip messages follow the file.
    for (const auto& [name, value] : json.items()) {
        const PolicyKey* key = find_key(name);
        if (!key) {
            parsed.skipped.push_back("\"" + name + "\" ist kein bekannter Schlüssel und wird übergangen");
            continue;
        }
        if (auto problem = key->read(value, parsed.policy))
            parsed.skipped.push_back("\"" + name + "\" wird übergangen: " + *problem);
    }
    return parsed;
}

std::optional<std::string> check_policy_file(const PolicyFileFacts& facts)
{
    // Returns the first problem only: a non-regular file, an owner other than uid 0, or write
    // permission for group or others (mode 0664 is refused with "0664", 0644 passes).
    if (!facts.regular_file)
        return "keine reguläre Datei";
    if (facts.owner != 0)
        return "gehört nicht root (sondern der Benutzerkennung " + std::to_string(facts.owner) + ")";
    if (facts.mode & (S_IWGRP | S_IWOTH))
        return "Gruppe oder andere dürfen sie ändern (Rechte " + octal_mode(facts.mode) + ")";
    return std::nullopt;
}

// A missing path (ENOENT, ENOTDIR) returns the record with no policy and no messages; open, stat,
// ownership and read failures mark it Refused; unparseable text marks it Broken; otherwise it is
// Applied with one message per skipped key. The descriptor is closed on every path once opened.
LoadedPolicy load_policy(const std::string& path)
{
    LoadedPolicy loaded;
    loaded.path = path;
    // Returns a copy of `loaded` so each refusal path can end with a single return.
    auto refuse = [&](const std::string& reason) {
        loaded.state = PolicyState::Refused;
        loaded.messages.push_back("Richtlinie " + path + " wird nicht angewendet: " + reason);
        return loaded;
    };
    // The checks look at the file that was opened, so it cannot be swapped
    // between the check and the read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return loaded;
        return refuse(std::string("nicht lesbar: ") + std::strerror(errno));
    }
    // Because the open used O_NONBLOCK, a FIFO at the path does not hang the open; fstat then
    // shows it is no regular file and it is refused.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The error text is taken before close(), which may change errno.
        std::string reason = std::strerror(errno);
        ::close(fd);
        return refuse("nicht lesbar: " + reason);
    }
    if (auto problem = check_policy_file({ S_ISREG(info.st_mode), info.st_uid, info.st_mode & 07777 })) {
        ::close(fd);
        return refuse(*problem);
    }
    auto text = read_all(fd);
    ::close(fd);
    if (!text)
        return refuse("nicht lesbar: " + text.error().message);
    auto parsed = parse_policy(*text);
    if (!parsed) {
        loaded.state = PolicyState::Broken;
        loaded.messages.push_back(
            "Richtlinie " + path + " ist fehlerhaft und wird nicht angewendet: " + parsed.error().message);
        return loaded;
    }
    loaded.state = PolicyState::Applied;
    loaded.policy = std::move(parsed->policy);
    for (const std::string& skipped : parsed->skipped)
        loaded.messages.push_back("Richtlinie " + path + ": " + skipped);
    return loaded;
}

std::string broken_policy_notification(const std::string& path)
{
    return "Die Richtlinie " + path + " ist fehlerhaft und wird nicht angewendet.";
}

std::optional<double> reload_minutes_from(const nlohmann::ordered_json& value)
{
    // Integers and floating-point numbers are both taken; non-finite and negative values are
    // refused.
    if (!value.is_number())
        return std::nullopt;
    double minutes = value.get<double>();
    if (!std::isfinite(minutes) || minutes < 0)
        return std::nullopt;
    return minutes;
}

// Wraps the entry in an https address so the URL parser checks and normalises it, and returns its
// host with any non-default port: "Login.Corp:8443" gives "login.corp:8443", "login.corp:443"
// gives "login.corp" since 443 is the https default.
std::optional<std::string> normalized_signin_host(std::string_view entry)
{
    // Only a host and a port: anything that would make the text a longer
    // address (a path, credentials, a query) is refused before parsing.
    if (entry.empty() || entry.find_first_of("/\\@?#% \t\r\n") != std::string_view::npos)
        return std::nullopt;
    auto url = url::Url::parse("https://" + std::string(entry) + "/");
    if (!url || url->hostname().empty())
        return std::nullopt;
    return url->host();
}

const char* proxy_mode_name(ProxyPolicy::Mode mode)
{
    switch (mode) {
    case ProxyPolicy::Mode::System:
        return "system";
    case ProxyPolicy::Mode::None:
        return "none";
    case ProxyPolicy::Mode::Manual:
        return "manual";
    }
    // Reached only for a value outside the enumerators.
    return "system";
}

std::string negotiate_trusted_uris(const std::vector<std::string>& hosts)
{
    if (hosts.empty())
        return "https://negotiate.invalid";
    std::string uris;
    for (const std::string& host : hosts) {
        if (!uris.empty())
            uris += ',';
        // Without a port the stack takes 443.
        uris += "https://" + host;
    }
    return uris;
}

const Policy& policy_of(App& app)
{
    // Without a registered Policy, callers get this default-constructed one, which lives for the
    // whole process, so the returned reference is never dangling.
    static const Policy none;
    const Policy* policy = app.state_of<Policy>();
    return policy ? *policy : none;
}

} // namespace kv
