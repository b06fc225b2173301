// The administrators' policy file: every key with its good and bad values,
// texts that are no policy at all, and the owner and mode of the file itself
// (real files; the owner cases need root, as the tests and CI run).
#include "app/policy.hpp"

#include "file_io.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(PolicyReader, EachKeyTakesItsValuesAndAnythingElseIsSkippedOnItsOwn)
{
    struct Case {
        const char* name;
        const char* text;
        Policy expected;
        std::vector<std::string> skipped; // the keys, in file order
    };
    const Case cases[] = {
        { "empty object", "{}", {}, {} },
        { "close to tray", R"({"closeAction":"tray"})", { .close_action_quit = false }, {} },
        { "close quits", R"({"closeAction":"quit"})", { .close_action_quit = true }, {} },
        { "close in capitals", R"({"closeAction":"Quit"})", {}, { "closeAction" } },
        { "close as a boolean", R"({"closeAction":true})", {}, { "closeAction" } },
        { "autostart on", R"({"autostart":true})", { .autostart = true }, {} },
        { "autostart off", R"({"autostart":false})", { .autostart = false }, {} },
        { "autostart as text", R"({"autostart":"true"})", {}, { "autostart" } },
        { "autostart as a number", R"({"autostart":1})", {}, { "autostart" } },
        { "updates on", R"({"updates":"on"})", { .updates_on = true }, {} },
        { "updates off", R"({"updates":"off"})", { .updates_on = false }, {} },
        { "updates as a boolean", R"({"updates":false})", {}, { "updates" } },
        { "updates disabled", R"({"updates":"disabled"})", {}, { "updates" } },
        { "mirror", R"({"updateManifest":"https://mirror.example.org/kv/latest.json"})",
            { .update_manifest = "https://mirror.example.org/kv/latest.json" }, {} },
        { "mirror in the parser's form", R"({"updateManifest":"HTTPS://Mirror.Example.ORG:443/a b"})",
            { .update_manifest = "https://mirror.example.org/a%20b" }, {} },
        { "mirror over http", R"({"updateManifest":"http://mirror.example.org/latest.json"})", {},
            { "updateManifest" } },
        { "mirror as a file", R"({"updateManifest":"file:///srv/latest.json"})", {}, { "updateManifest" } },
        { "mirror relative", R"({"updateManifest":"/latest.json"})", {}, { "updateManifest" } },
        { "mirror as a list", R"({"updateManifest":["https://mirror.example.org/"]})", {}, { "updateManifest" } },
        { "sign-in hosts", R"({"signInHosts":["Login.Example.com","idp.example.com:8443","sso.example.com:443"]})",
            { .signin_hosts = { "login.example.com", "idp.example.com:8443", "sso.example.com" } }, {} },
        { "no sign-in hosts", R"({"signInHosts":[]})", {}, {} },
        { "sign-in host as one text", R"({"signInHosts":"login.example.com"})", {}, { "signInHosts" } },
        // One bad entry skips the whole list: half a list is not what was meant.
        { "sign-in host with a path", R"({"signInHosts":["login.example.com","idp.example.com/login"]})", {},
            { "signInHosts" } },
        { "sign-in host with a scheme", R"({"signInHosts":["https://login.example.com"]})", {}, { "signInHosts" } },
        { "sign-in host with credentials", R"({"signInHosts":["user@login.example.com"]})", {}, { "signInHosts" } },
        { "sign-in host with a bad port", R"({"signInHosts":["login.example.com:99999"]})", {}, { "signInHosts" } },
        { "sign-in host empty", R"({"signInHosts":[""]})", {}, { "signInHosts" } },
        { "sign-in host as a number", R"({"signInHosts":[7]})", {}, { "signInHosts" } },
        { "reload after sleep", R"({"reloadAfterSleepMinutes":30})", { .reload_after_sleep_minutes = 30 }, {} },
        { "reload after every resume", R"({"reloadAfterSleepMinutes":0})", { .reload_after_sleep_minutes = 0 }, {} },
        { "reload after a fraction", R"({"reloadAfterSleepMinutes":2.5})", { .reload_after_sleep_minutes = 2.5 }, {} },
        { "reload negative", R"({"reloadAfterSleepMinutes":-1})", {}, { "reloadAfterSleepMinutes" } },
        { "reload as text", R"({"reloadAfterSleepMinutes":"30"})", {}, { "reloadAfterSleepMinutes" } },
        { "reload as a boolean", R"({"reloadAfterSleepMinutes":true})", {}, { "reloadAfterSleepMinutes" } },
        { "rendering auto", R"({"rendering":"auto"})", { .software_rendering = false }, {} },
        { "rendering software", R"({"rendering":"software"})", { .software_rendering = true }, {} },
        { "rendering gpu", R"({"rendering":"gpu"})", {}, { "rendering" } },
        { "client certificates",
            R"({"clientCertificates":[{"host":"Portal.Example.com","certificate":"pkcs11:token=Karte;id=%01"},
                {"host":"idp.example.com:8443","certificate":"pkcs11:object=Erika"}]})",
            { .client_certificates = { { "portal.example.com", "pkcs11:token=Karte;id=%01" },
                  { "idp.example.com:8443", "pkcs11:object=Erika" } } },
            {} },
        { "client certificate as a file", R"({"clientCertificates":[{"host":"a.example","certificate":"/c.pem"}]})",
            {}, { "clientCertificates" } },
        { "client certificate without a host", R"({"clientCertificates":[{"certificate":"pkcs11:id=%01"}]})", {},
            { "clientCertificates" } },
        { "client certificate for an address",
            R"({"clientCertificates":[{"host":"https://a.example/","certificate":"pkcs11:id=%01"}]})", {},
            { "clientCertificates" } },
        { "client certificate with more members",
            R"({"clientCertificates":[{"host":"a.example","certificate":"pkcs11:id=%01","pin":"1234"}]})", {},
            { "clientCertificates" } },
        { "client certificates as one object",
            R"({"clientCertificates":{"host":"a.example","certificate":"pkcs11:id=%01"}})", {},
            { "clientCertificates" } },
        { "proxy of the desktop", R"({"proxy":{"mode":"system"}})", { .proxy = ProxyPolicy {} }, {} },
        { "proxy mode left out", R"({"proxy":{}})", { .proxy = ProxyPolicy {} }, {} },
        { "no proxy, an address kept for later", R"({"proxy":{"mode":"none","url":"http://proxy:3128"}})",
            { .proxy = ProxyPolicy { ProxyPolicy::Mode::None } }, {} },
        { "manual proxy",
            R"({"proxy":{"mode":"manual","url":"http://Proxy.Corp.example:3128",
                "ignoreHosts":["*.corp.example","10.0.0.0/8","[::1]:8443"]}})",
            { .proxy = ProxyPolicy { ProxyPolicy::Mode::Manual, "http://proxy.corp.example:3128",
                  { "*.corp.example", "10.0.0.0/8", "[::1]:8443" } } },
            {} },
        { "manual proxy on the default port", R"({"proxy":{"mode":"manual","url":"http://proxy.corp.example/"}})",
            { .proxy = ProxyPolicy { ProxyPolicy::Mode::Manual, "http://proxy.corp.example:80", {} } }, {} },
        { "manual proxy without an address", R"({"proxy":{"mode":"manual"}})", {}, { "proxy" } },
        { "manual proxy with a password", R"({"proxy":{"mode":"manual","url":"http://anna:geheim@proxy:3128"}})", {},
            { "proxy" } },
        { "manual proxy with a path", R"({"proxy":{"mode":"manual","url":"http://proxy:3128/x"}})", {}, { "proxy" } },
        { "manual proxy over socks", R"({"proxy":{"mode":"manual","url":"socks5://proxy:1080"}})", {}, { "proxy" } },
        { "proxy host list as text", R"({"proxy":{"mode":"manual","url":"http://proxy:3128","ignoreHosts":"a"}})", {},
            { "proxy" } },
        { "proxy host with a space", R"({"proxy":{"mode":"manual","url":"http://proxy:3128","ignoreHosts":["a b"]}})",
            {}, { "proxy" } },
        { "proxy mode misspelt", R"({"proxy":{"mode":"Manual","url":"http://proxy:3128"}})", {}, { "proxy" } },
        { "proxy member unknown", R"({"proxy":{"mode":"none","user":"anna"}})", {}, { "proxy" } },
        { "proxy as text", R"({"proxy":"http://proxy:3128"})", {}, { "proxy" } },
        { "Kerberos hosts", R"({"negotiateHosts":["Intranet.Corp.example","wiki.corp.example:8443"]})",
            { .negotiate_hosts = { "intranet.corp.example", "wiki.corp.example:8443" } }, {} },
        // The HTTP stack compares whole host names: a pattern would match nothing.
        { "Kerberos for a domain", R"({"negotiateHosts":["*.corp.example"]})", {}, { "negotiateHosts" } },
        { "Kerberos for every host", R"({"negotiateHosts":["*"]})", {}, { "negotiateHosts" } },
        { "Kerberos host with a comma", R"({"negotiateHosts":["a.example,b.example"]})", {}, { "negotiateHosts" } },
        { "Kerberos host with a scheme", R"({"negotiateHosts":["https://a.example"]})", {}, { "negotiateHosts" } },
        { "Kerberos hosts as text", R"({"negotiateHosts":"a.example"})", {}, { "negotiateHosts" } },
        { "unknown key", R"({"closeaction":"quit"})", {}, { "closeaction" } },
        { "an object where none is taken", R"({"autostart":{"on":true}})", {}, { "autostart" } },
        { "null", R"({"updates":null})", {}, { "updates" } },
        { "every key, with the bad ones skipped in file order",
            R"({"proxy":{"mode":"direct"},"closeAction":"quit","autostart":true,"updates":"off","rendering":3,
                "updateManifest":"https://mirror.example.org/latest.json","signInHosts":["login.example.com"],
                "reloadAfterSleepMinutes":5,"theme":"dark"})",
            { .close_action_quit = true,
                .autostart = true,
                .updates_on = false,
                .update_manifest = "https://mirror.example.org/latest.json",
                .signin_hosts = { "login.example.com" },
                .reload_after_sleep_minutes = 5 },
            { "proxy", "rendering", "theme" } },
    };
    for (const Case& c : cases) {
        auto parsed = parse_policy(c.text);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
        EXPECT_EQ(parsed->policy, c.expected) << c.name;
        ASSERT_EQ(parsed->skipped.size(), c.skipped.size()) << c.name;
        for (size_t i = 0; i < c.skipped.size(); ++i)
            EXPECT_TRUE(parsed->skipped[i].starts_with("\"" + c.skipped[i] + "\" "))
                << c.name << ": " << parsed->skipped[i];
    }
}

TEST(PolicyReader, SkippedKeysSayWhy)
{
    auto parsed = parse_policy(R"({"theme":"dark","closeAction":"minimize"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->skipped, (std::vector<std::string> {
                                   "\"theme\" ist kein bekannter Schlüssel und wird übergangen",
                                   "\"closeAction\" wird übergangen: erwartet \"tray\" oder \"quit\"",
                               }));
}

TEST(PolicyReader, ATextThatIsNotOneJsonObjectIsNotAPolicy)
{
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // the start of it
    };
    const Case cases[] = {
        { "empty file", "", "kein gültiges JSON" },
        { "a list", R"([{"closeAction":"quit"}])", "kein JSON-Objekt" },
        { "a text", R"("closeAction")", "kein JSON-Objekt" },
        { "null", "null", "kein JSON-Objekt" },
        { "cut off", R"({"closeAction":"quit")", "kein gültiges JSON" },
        { "trailing comma", R"({"closeAction":"quit",})", "kein gültiges JSON" },
        { "comment", "// managed\n{}", "kein gültiges JSON" },
        { "two objects", "{}{}", "kein gültiges JSON" },
        { "nested too deeply", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}",
            "zu tief verschachtelt" },
        { "too large", "{\"a\":\"" + std::string(1 << 20, 'x') + "\"}", "größer als 1 MiB" },
    };
    for (const Case& c : cases) {
        auto parsed = parse_policy(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_TRUE(parsed.error().message.starts_with(c.reason)) << c.name << ": " << parsed.error().message;
    }
}

TEST(PolicyFile, OnlyARegularFileOfRootThatNoOneElseMayWriteIsApplied)
{
    struct Case {
        const char* name;
        PolicyFileFacts facts;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        { "root, 0644", { true, 0, 0644 }, std::nullopt },
        { "root, 0600", { true, 0, 0600 }, std::nullopt },
        { "root, 0444", { true, 0, 0444 }, std::nullopt },
        { "root, group may write", { true, 0, 0664 }, "Gruppe oder andere dürfen sie ändern (Rechte 0664)" },
        { "root, others may write", { true, 0, 0646 }, "Gruppe oder andere dürfen sie ändern (Rechte 0646)" },
        { "a user's file", { true, 1000, 0644 }, "gehört nicht root (sondern der Benutzerkennung 1000)" },
        { "not a regular file", { false, 0, 0755 }, "keine reguläre Datei" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_policy_file(c.facts), c.reason) << c.name;
}

class PolicyFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kvops-policy-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
        file = dir / "policy.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A file as an administrator would leave it: root's, mode 0644.
    fs::path write(const std::string& text, mode_t mode = 0644)
    {
        test::write_file(file, text);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        return file;
    }

    fs::path dir;
    fs::path file;
};

TEST_F(PolicyFileTest, LoadTellsAppliedFromAbsentRefusedAndBroken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a policy file of root's needs root";
    enum class Setup { None, Good, Skipped, GroupWritable, OwnedByNobody, Directory, Symlink, Fifo, NotAnObject };
    struct Case {
        const char* name;
        Setup setup;
        PolicyState state;
        Policy policy;
        std::vector<std::string> messages; // after "Richtlinie {path}"
    };
    const Case cases[] = {
        { "no file", Setup::None, PolicyState::Absent, {}, {} },
        { "good file", Setup::Good, PolicyState::Applied, { .close_action_quit = true }, {} },
        { "skipped key", Setup::Skipped, PolicyState::Applied, { .close_action_quit = true },
            { ": \"closeActoin\" ist kein bekannter Schlüssel und wird übergangen" } },
        { "group may write", Setup::GroupWritable, PolicyState::Refused, {},
            { " wird nicht angewendet: Gruppe oder andere dürfen sie ändern (Rechte 0664)" } },
        { "a user's file", Setup::OwnedByNobody, PolicyState::Refused, {},
            { " wird nicht angewendet: gehört nicht root (sondern der Benutzerkennung 65534)" } },
        { "a directory", Setup::Directory, PolicyState::Refused, {},
            { " wird nicht angewendet: keine reguläre Datei" } },
        // Configuration tools may link the file in; what counts is the file read.
        { "a link to a good file", Setup::Symlink, PolicyState::Applied, { .close_action_quit = true }, {} },
        { "a pipe", Setup::Fifo, PolicyState::Refused, {}, { " wird nicht angewendet: keine reguläre Datei" } },
        { "not an object", Setup::NotAnObject, PolicyState::Broken, {},
            { " ist fehlerhaft und wird nicht angewendet: kein JSON-Objekt" } },
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        switch (c.setup) {
        case Setup::None:
            break;
        case Setup::Good:
            write(R"({"closeAction":"quit"})");
            break;
        case Setup::Skipped:
            write(R"({"closeAction":"quit","closeActoin":"tray"})");
            break;
        case Setup::GroupWritable:
            write(R"({"closeAction":"quit"})", 0664);
            break;
        case Setup::OwnedByNobody:
            write(R"({"closeAction":"quit"})");
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            break;
        case Setup::Directory:
            fs::create_directories(file);
            break;
        case Setup::Symlink:
            test::write_file(dir / "managed.json", R"({"closeAction":"quit"})");
            ASSERT_EQ(::chmod((dir / "managed.json").c_str(), 0644), 0);
            fs::create_symlink(dir / "managed.json", file);
            break;
        case Setup::Fifo:
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
            break;
        case Setup::NotAnObject:
            write(R"(["closeAction","quit"])");
            break;
        }
        LoadedPolicy loaded = load_policy(file.string());
        EXPECT_EQ(loaded.path, file.string()) << c.name;
        EXPECT_EQ(loaded.state, c.state) << c.name;
        EXPECT_EQ(loaded.policy, c.policy) << c.name;
        std::vector<std::string> expected;
        for (const std::string& message : c.messages)
            expected.push_back("Richtlinie " + file.string() + message);
        EXPECT_EQ(loaded.messages, expected) << c.name;
    }
}

TEST(PolicyValues, KerberosHostsBecomeTheHttpStacksAllowlist)
{
    EXPECT_EQ(negotiate_trusted_uris({ "intranet.corp.example", "wiki.corp.example:8443" }),
        "https://intranet.corp.example,https://wiki.corp.example:8443");
    // Without an entry the stack would allow every https host.
    EXPECT_EQ(negotiate_trusted_uris({}), "https://negotiate.invalid");
}

TEST(PolicyValues, SignInHostsAreComparedAsNavigationSeesThem)
{
    struct Case {
        const char* entry;
        std::optional<std::string> normalized;
    };
    const Case cases[] = {
        { "login.example.com", "login.example.com" },
        { "LOGIN.example.COM", "login.example.com" },
        { "login.example.com:8443", "login.example.com:8443" },
        { "login.example.com:443", "login.example.com" },
        { "127.0.0.2:9443", "127.0.0.2:9443" },
        { "[::1]:9443", "[::1]:9443" },
        { "bücher.example", "xn--bcher-kva.example" },
        { "", std::nullopt },
        { "login.example.com/", std::nullopt },
        { "login.example.com?x", std::nullopt },
        { "login.example.com#x", std::nullopt },
        { "a@login.example.com", std::nullopt },
        { "login example.com", std::nullopt },
        { "login.example.com:port", std::nullopt },
        { "https://login.example.com", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalized_signin_host(c.entry), c.normalized) << c.entry;
}

} // namespace
} // namespace kv
