// The answer to --policy.
#include "startup/policy_report.hpp"

#include "page/navigation_policy.hpp"
#include "settings/autostart.hpp"
#include "settings/kv_store.hpp"

#include <cmath>
#include <cstdio>

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// Every setting is reported in the same shape: the value as nlohmann converts it, plus the
// source's printed name.
template<class T>
Json entry(const T& value, ValueSource source)
{
    return Json { { "value", value }, { "source", value_source_name(source) } };
}

// Whole minutes print as integers, as an administrator wrote them.
Json minutes_json(double minutes)
{
    // The 1e15 bound keeps the cast within int64_t; 10.0 prints as 10 while 2.5 stays 2.5, and
    // infinity stays a double.
    if (minutes == std::floor(minutes) && minutes < 1e15)
        return static_cast<int64_t>(minutes);
    return minutes;
}

Json proxy_json(const ProxyPolicy& proxy)
{
    // The url and ignoreHosts appear only for manual mode; other modes print the mode alone.
    Json value = { { "mode", proxy_mode_name(proxy.mode) } };
    if (proxy.mode == ProxyPolicy::Mode::Manual) {
        value["url"] = proxy.url;
        value["ignoreHosts"] = proxy.ignore_hosts;
    }
    return value;
}

const char* state_name(PolicyState state)
{
    switch (state) {
    case PolicyState::Absent:
        return "absent";
    case PolicyState::Applied:
        return "applied";
    case PolicyState::Refused:
        return "refused";
    case PolicyState::Broken:
        return "broken";
    }
    // Reached only for a value outside the four named states.
    return "absent";
}

} // namespace

Json policy_report(const LoadedPolicy& loaded, const BuiltinConfig& config, const UserChoices& user)
{
    const Policy& policy = loaded.policy;
    // ordered_json keeps keys in insertion order, so the printed report follows the order of these
    // assignments.
    Json report;
    report["policyFile"]
        = { { "path", loaded.path }, { "state", state_name(loaded.state) }, { "messages", loaded.messages } };

    auto close = close_action_quit_in_force(policy, user.close_action);
    report["closeAction"] = entry(close.value ? "quit" : "tray", close.source);
    auto autostart = autostart_in_force(policy, user.autostart_entry);
    report["autostart"] = entry(autostart.value, autostart.source);
    // Without a policy value, updates count as on and the manifest falls back to the built-in
    // update endpoint.
    report["updates"] = entry(policy.updates_on.value_or(true) ? "on" : "off",
        policy.updates_on ? ValueSource::PolicyFile : ValueSource::BuiltIn);
    report["updateManifest"] = entry(policy.update_manifest.value_or(config.update_endpoint),
        policy.update_manifest ? ValueSource::PolicyFile : ValueSource::BuiltIn);
    Json hosts = Json::array();
    // Each sign-in host carries its own source, as signin_hosts_in_force combines them.
    for (const auto& host : signin_hosts_in_force(config.signin_hosts, policy.signin_hosts))
        hosts.push_back(entry(host.value, host.source));
    report["signInHosts"] = std::move(hosts);
    auto reload = reload_after_sleep_in_force(policy, user.reload_after_sleep);
    report["reloadAfterSleepMinutes"] = entry(minutes_json(reload.value), reload.source);
    auto rendering = rendering_in_force(policy, user.rendering);
    report["rendering"] = entry(rendering.value == RenderingSetting::Software ? "software" : "auto", rendering.source);
    Json certificates = Json::array();
    // Client certificates come only from the policy, so each is tagged PolicyFile; with none the
    // list is empty.
    for (const ClientCertificateRule& rule : policy.client_certificates)
        certificates.push_back(
            entry(Json { { "host", rule.host }, { "certificate", rule.certificate } }, ValueSource::PolicyFile));
    report["clientCertificates"] = std::move(certificates);
    // Without a policy proxy, a default ProxyPolicy is printed as the built-in value.
    report["proxy"] = entry(proxy_json(policy.proxy.value_or(ProxyPolicy {})),
        policy.proxy ? ValueSource::PolicyFile : ValueSource::BuiltIn);
    // The source depends only on whether the list is empty: any host makes it PolicyFile.
    report["negotiateHosts"] = entry(
        policy.negotiate_hosts, policy.negotiate_hosts.empty() ? ValueSource::BuiltIn : ValueSource::PolicyFile);
    return report;
}

PolicyAnswer policy_answer(const LoadedPolicy& loaded, const BuiltinConfig& config, const UserChoices& user)
{
    PolicyAnswer answer;
    // Messages go to the error text in every state, also alongside a full report when the file is
    // applied.
    for (const std::string& message : loaded.messages)
        answer.err += "Korvane Ops: " + message + "\n";
    if (loaded.state == PolicyState::Refused || loaded.state == PolicyState::Broken) {
        // A refused or broken file gives no report, only its messages, so a script can tell it
        // apart by the exit code.
        answer.exit_code = 2;
        return answer;
    }
    // Absent and applied files both get the report, indented by two spaces.
    answer.out = policy_report(loaded, config, user).dump(2) + "\n";
    return answer;
}

int print_policy_answer()
{
    const BuiltinConfig& config = builtin_config();
    UserChoices user;
    // settings.json is read directly rather than through a running app; with no path every stored
    // choice stays empty and the built-in values are reported.
    if (auto file = store_file_path(settings_file_name)) {
        KeyValueStore settings(*file);
        user.close_action = settings.get(close_action_key);
        user.rendering = settings.get(rendering_key);
        user.reload_after_sleep = settings.get(reload_after_sleep_key);
    }
    user.autostart_entry = autostart_entry_exists();
    PolicyAnswer answer = policy_answer(load_policy(config.policy_file), config, user);
    // The report goes out before the messages, each on its own stream.
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return answer.exit_code;
}

} // namespace kv
