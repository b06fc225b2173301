// What `korvane-ops --policy` prints: the values in force with their source,
// and the exit code an administrator's script can test.
#include "startup/policy_report.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// Fixed update endpoint and sign-in host, so the expected reports do not depend on the real
// built-in values.
BuiltinConfig config_for_test()
{
    BuiltinConfig config = builtin_config();
    config.update_endpoint = "https://updates.korvane.example/korvane/desktop/latest.json";
    config.signin_hosts = "login.korvane-idp.example";
    return config;
}

// Wraps a policy as one applied from the fixed path, with any messages the load produced.
LoadedPolicy applied(Policy policy, std::vector<std::string> messages = {})
{
    return { "/etc/korvane-ops/policy.json", PolicyState::Applied, std::move(policy), std::move(messages) };
}

TEST(PolicyReport, WithoutAnythingEveryValueIsBuiltInAndTheEntrysState)
{
    // No policy file: state Absent, no values, no messages.
    LoadedPolicy none { "/etc/korvane-ops/policy.json", PolicyState::Absent, {}, {} };
    // Empty user choices: every setting falls back to its built-in value, except autostart, whose
    // source is the entry even when it does not exist.
    Json report = policy_report(none, config_for_test(), UserChoices {});
    EXPECT_EQ(report, Json::parse(R"({
        "policyFile": {"path": "/etc/korvane-ops/policy.json", "state": "absent", "messages": []},
        "closeAction": {"value": "tray", "source": "built in"},
        "autostart": {"value": false, "source": "autostart entry"},
        "updates": {"value": "on", "source": "built in"},
        "updateManifest": {"value": "https://updates.korvane.example/korvane/desktop/latest.json", "source": "built in"},
        "signInHosts": [{"value": "login.korvane-idp.example", "source": "built in"}],
        "reloadAfterSleepMinutes": {"value": 10, "source": "built in"},
        "rendering": {"value": "auto", "source": "built in"},
        "clientCertificates": [],
        "proxy": {"value": {"mode": "system"}, "source": "built in"},
        "negotiateHosts": {"value": [], "source": "built in"}
    })"));
}

TEST(PolicyReport, EachValueNamesWhereItComesFrom)
{
    // User choices for every setting the user can set, so each case can show which of them the
    // policy covers.
    UserChoices user;
    user.close_action = Json("quit");
    user.rendering = Json("software");
    user.reload_after_sleep = Json(2.5);
    user.autostart_entry = true;
    struct Case {
        const char* name;
        Policy policy;
        Json expected; // the members compared
    };
    const Case cases[] = {
        { "the user's choices", {}, Json::parse(R"({
            "closeAction": {"value": "quit", "source": "settings.json"},
            "autostart": {"value": true, "source": "autostart entry"},
            "reloadAfterSleepMinutes": {"value": 2.5, "source": "settings.json"},
            "rendering": {"value": "software", "source": "settings.json"}})") },
        { "the policy over them",
            { .close_action_quit = false,
                .autostart = false,
                .reload_after_sleep_minutes = 30,
                .software_rendering = false },
            Json::parse(R"({
            "closeAction": {"value": "tray", "source": "policy file"},
            "autostart": {"value": false, "source": "policy file"},
            "reloadAfterSleepMinutes": {"value": 30, "source": "policy file"},
            "rendering": {"value": "auto", "source": "policy file"}})") },
        { "updates, mirror and sign-in hosts",
            { .updates_on = false,
                .update_manifest = "https://mirror.example.org/latest.json",
                .signin_hosts = { "sso.example.org:8443", "login.korvane-idp.example" } },
            Json::parse(R"({
            "updates": {"value": "off", "source": "policy file"},
            "updateManifest": {"value": "https://mirror.example.org/latest.json", "source": "policy file"},
            "signInHosts": [{"value": "login.korvane-idp.example", "source": "built in"},
                            {"value": "sso.example.org:8443", "source": "policy file"}]})") },
        { "client certificates", { .client_certificates = { { "portal.example.com", "pkcs11:token=Karte;id=%01" } } },
            Json::parse(R"({
            "clientCertificates": [{"value": {"host": "portal.example.com", "certificate": "pkcs11:token=Karte;id=%01"},
                                    "source": "policy file"}]})") },
        { "a manual proxy and Kerberos hosts",
            { .proxy
                = ProxyPolicy { ProxyPolicy::Mode::Manual, "http://proxy.corp.example:3128", { "*.corp.example" } },
                .negotiate_hosts = { "intranet.corp.example" } },
            Json::parse(R"({
            "proxy": {"value": {"mode": "manual", "url": "http://proxy.corp.example:3128",
                                "ignoreHosts": ["*.corp.example"]}, "source": "policy file"},
            "negotiateHosts": {"value": ["intranet.corp.example"], "source": "policy file"}})") },
        { "no proxy", { .proxy = ProxyPolicy { ProxyPolicy::Mode::None } },
            Json::parse(R"({"proxy": {"value": {"mode": "none"}, "source": "policy file"}})") },
    };
    // Sign-in hosts list the built-in host first as "built in"; a policy host equal to it is not
    // repeated, so only the other host is listed as from the policy file.
    for (const Case& c : cases) {
        Json report = policy_report(applied(c.policy), config_for_test(), user);
        // Only the keys named in the case are compared; the rest of the report is not checked
        // here.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(report[key], value) << c.name << ": " << key;
    }
}

TEST(PolicyReport, AFileThatIsNotAppliedPrintsItsProblemAndExitsWithTwo)
{
    struct Case {
        const char* name;
        LoadedPolicy loaded;
        int exit_code;
        bool report;
    };
    // Absent and Applied exit with 0 and print the report; Refused and Broken exit with 2 and
    // print nothing on standard output.
    const Case cases[] = {
        { "no file", { "/p.json", PolicyState::Absent, {}, {} }, 0, true },
        { "applied with a skipped key",
            applied({ .updates_on = false }, { "Richtlinie /p.json: \"x\" ist kein bekannter Schlüssel" }), 0, true },
        { "refused", { "/p.json", PolicyState::Refused, {}, { "Richtlinie /p.json wird nicht angewendet: x" } }, 2,
            false },
        { "broken",
            { "/p.json", PolicyState::Broken, {}, { "Richtlinie /p.json ist fehlerhaft und wird nicht angewendet: x" } },
            2, false },
    };
    for (const Case& c : cases) {
        // policy_answer combines the exit code, standard output and error output for one run of
        // the command.
        PolicyAnswer answer = policy_answer(c.loaded, config_for_test(), UserChoices {});
        EXPECT_EQ(answer.exit_code, c.exit_code) << c.name;
        std::string err;
        // Each message becomes one line on the error output, after a fixed prefix and ": ",
        // skipped keys of an applied file included.
        for (const std::string& message : c.loaded.messages)
            err += "Korvane Ops: " + message + "\n";
        EXPECT_EQ(answer.err, err) << c.name;
        if (c.report)
            EXPECT_EQ(Json::parse(answer.out), policy_report(c.loaded, config_for_test(), UserChoices {})) << c.name;
        else
            EXPECT_EQ(answer.out, "") << c.name;
    }
}

} // namespace
} // namespace kv
