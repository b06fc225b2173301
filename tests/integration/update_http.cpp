// The update check run against a real HTTPS update host on 127.0.0.1 (a
// Python server with a certificate made for this run) through the libsoup
// client: manifest and download rules, time-outs and TLS trust.
#include "platform/services/http_soup.hpp"
#include "autoupdate/check_run.hpp"
#include "updater/minisign.hpp"
#include "minisign_tool.hpp"
#include "update_host.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kv::updater {
namespace {

using test::SignMode;

// Keeps every text the check run sets on its update item, in order, so a test can compare the
// latest menu text with texts.back(); set_checked and set_enabled succeed and record nothing.
class RecordingItem final : public TrayItem {
public:
    Result<void> set_text(const std::string& value) override
    {
        texts.push_back(value);
        return {};
    }
    Result<void> set_checked(bool) override { return {}; }
    Result<void> set_enabled(bool) override { return {}; }
    std::vector<std::string> texts;
};

// Keeps each notification as one string, "summary | body", so a single comparison covers both
// parts and sent.size() counts how many times a ready version was announced.
class RecordingNotifier final : public Notifier {
public:
    Result<void> notify(const std::string& summary, const std::string& body) override
    {
        sent.push_back(summary + " | " + body);
        return {};
    }
    std::vector<std::string> sent;
};

// The Python update host (host.pem is its certificate), one per test suite.
class UpdateHost : public test::UpdateHost {
public:
    // The host serves files out of `dir`, where publish writes them, and its certificate there is
    // the host.pem that reset trusts by default.
    explicit UpdateHost(const test::TempDir& dir)
        : test::UpdateHost(dir, std::string(KV_TEST_DATA_DIR) + "/updater/update_server.py")
    {
    }
};

// A TCP listener that never accepts: connections complete in the kernel and
// then hear nothing.
class SilentListener {
public:
    // Listens with a backlog of 8 and never calls accept, so the kernel completes the TCP
    // handshake while the client's TLS handshake gets no answer; only the client's own time-outs
    // can end a run against it.
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is left at 0, so the kernel picks a free loopback port.
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        socklen_t length = sizeof address;
        // Reads back the port the kernel chose, for the test to build its URL.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The host, the keys and the directory are made once per suite and shared by its tests, so
// per-host numbers such as request counts and logs run on from earlier tests; everything a check
// run touches is rebuilt by reset.
class UpdateHttpTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // The directory comes first because the host is given it to serve from.
        dir = new test::TempDir;
        key = new test::MinisignKey;
        other_key = new test::MinisignKey;
        host = new UpdateHost(*dir);
    }
    static void TearDownTestSuite()
    {
        // The host goes first, before the directory it serves from is deleted.
        delete host;
        delete key;
        delete other_key;
        delete dir;
    }

    void SetUp() override
    {
        // A port of 0 means the Python host never came up; ASSERT here ends the test before any
        // check runs.
        ASSERT_GT(host->port(), 0) << "the update host did not start";
        reset(host->url(manifest_path));
    }

    // Rebuilds the settings, HTTP client, engine, state, item and notifier, so no result of an
    // earlier check carries over. An empty ca_file means trusting the suite host's host.pem. The 1
    // s idle time-out is what the "sent no data for 1 s" errors below rely on.
    void reset(
        const std::string& endpoint, const std::string& ca_file = "", uint64_t download_limit = max_download_bytes)
    {
        EngineSettings settings;
        settings.endpoints = { endpoint };
        settings.pubkey = key->public_key_base64();
        settings.current_version = "0.1.0";
        settings.bundle_type = "appimage";
        settings.download_dir = *dir / "downloads";
        settings.user_agent = "korvane-ops/0.1.0";
        settings.connect_timeout = std::chrono::seconds(3);
        settings.idle_timeout = std::chrono::seconds(1);
        settings.download_limit = download_limit;
        http = platform::make_soup_http_client({ ca_file.empty() ? *dir / "host.pem" : ca_file });
        engine = std::make_unique<UpdateEngine>(settings, http);
        // The state starts at the same version as current_version, so a manifest for "0.1.0" is no
        // update.
        state = std::make_unique<UpdaterState>("0.1.0");
        item = std::make_shared<RecordingItem>();
        notifier = std::make_unique<RecordingNotifier>();
    }

    // The literal is split after "\x7f" because E and F are hex digits and would otherwise be read
    // into the escape. For "0.2.0" the head "\x7fELF version 0.2.0 " is 19 bytes, and resize pads
    // it with 'p' to 200 bytes.
    static std::string program_bytes(const std::string& version, size_t size = 200)
    {
        std::string bytes = std::string("\x7f" "ELF") + " version " + version + " ";
        bytes.resize(size, 'p');
        return bytes;
    }

    // Publishes `version` (as `manifest_version` in the manifest) with a file signed by `signer`.
    nlohmann::json publish(const std::string& version, const std::string& manifest_version,
        const test::MinisignKey& signer, const char* platform = "linux-x86_64-appimage", size_t size = 200)
    {
        std::string file = "file-" + version;
        test::write_file(*dir / file, program_bytes(version, size));
        // The signature covers the file together with the real version and "appimage", so a
        // manifest may give a differently written version, such as "v0.2.0", over a file signed
        // for "0.2.0".
        std::string signature
            = test::base64(signer.sign_release(*dir / file, version, "appimage", SignMode::Prehashed));
        test::write_file(*dir / ("manifest-" + version),
            nlohmann::json { { "version", manifest_version },
                { "platforms", { { platform, { { "url", host->url("/files/" + file) }, { "signature", signature } } } } } }
                .dump());
        // The manifest path is served from the manifest file and /files/file-<version> from the
        // program file; callers edit these entries before passing the table to host->routes.
        return { { manifest_path, { { "file", "manifest-" + version } } }, { "/files/" + file, { { "file", file } } } };
    }

    // `path` answers with a redirect to the same content at `path` + ".moved",
    // on this host by `scheme` (plain http is served there too, so only the
    // refusal stops a followed redirect).
    static nlohmann::json moved(nlohmann::json routes, const std::string& path, const std::string& scheme)
    {
        // The original route is copied to `path`.moved first, then `path` itself becomes a 302 to
        // that copy. For the manifest with "http" it points to the host's plain http URL for
        // latest.json.moved.
        routes[path + ".moved"] = routes[path];
        std::string target = scheme == "http" ? host->plain_url(path + ".moved") : host->url(path + ".moved");
        routes[path] = { { "status", 302 }, { "location", target } };
        return routes;
    }

    // A single check over the fixture's current state and engine; the hooks hand run_check the
    // recording item and notifier.
    void run()
    {
        CheckRunHooks hooks;
        hooks.update_item = [this] { return item; };
        hooks.notifier = notifier.get();
        run_check(*state, engine.get(), hooks);
    }

    // The run ended with `ready` (or nothing) ready and `error` as the last
    // error ("~" prefix: contains it).
    void expect_outcome(const std::string& name, const char* ready, const std::string& error) const
    {
        // Without an expected version readyVersion must be null; otherwise it must equal the
        // string.
        EXPECT_EQ(ready_version(), ready ? nlohmann::ordered_json(ready) : nullptr) << name;
        if (error.starts_with('~'))
            EXPECT_NE(last_error().find(error.substr(1)), std::string::npos) << name << ": " << last_error();
        else
            EXPECT_EQ(last_error(), error) << name;
    }

    std::string last_error() const
    {
        auto view = state->snapshot();
        // A lastError that is missing or not a string reads as "", which is what the cases
        // expecting no error compare against.
        return view["lastError"].is_string() ? view["lastError"].get<std::string>() : "";
    }
    nlohmann::ordered_json ready_version() const { return state->snapshot()["readyVersion"]; }

    static constexpr const char* manifest_path = "/korvane/desktop/latest.json";
    static test::TempDir* dir;
    static test::MinisignKey* key;
    static test::MinisignKey* other_key;
    static UpdateHost* host;
    std::shared_ptr<HttpClient> http;
    std::unique_ptr<UpdateEngine> engine;
    std::unique_ptr<UpdaterState> state;
    std::shared_ptr<RecordingItem> item;
    std::unique_ptr<RecordingNotifier> notifier;
};

test::TempDir* UpdateHttpTest::dir = nullptr;
test::MinisignKey* UpdateHttpTest::key = nullptr;
test::MinisignKey* UpdateHttpTest::other_key = nullptr;
UpdateHost* UpdateHttpTest::host = nullptr;

TEST_F(UpdateHttpTest, ManifestAndDownloadRules)
{
    // A case gives the host routes, the version that must end up ready (nullptr: none) and the
    // last error.
    struct Case {
        std::string name;
        std::function<nlohmann::json(UpdateHttpTest&)> routes;
        const char* ready_version;
        std::string last_error; // "~" prefix: contains
    };
    const Case cases[] = {
        { "204 is no update", [](auto&) { return nlohmann::json { { manifest_path, { { "status", 204 } } } }; },
            nullptr, "" },
        { "404 gives the release text", [](auto&) { return nlohmann::json::object(); }, nullptr,
            "Could not fetch a valid release JSON from the remote" },
        { "v0.2.0", [](auto& t) { return t.publish("0.2.0", "v0.2.0", *key); }, "0.2.0", "" },
        { "vv0.2.0", [](auto& t) { return t.publish("0.2.0", "vv0.2.0", *key); }, "0.2.0", "" },
        { "0.2.0-beta.1", [](auto& t) { return t.publish("0.2.0-beta.1", "0.2.0-beta.1", *key); }, "0.2.0-beta.1",
            "" },
        { "0.1.0+1", [](auto& t) { return t.publish("0.1.0+1", "0.1.0+1", *key); }, "0.1.0+1", "" },
        { "same version is no update", [](auto& t) { return t.publish("0.1.0", "0.1.0", *key); }, nullptr, "" },
        { "fallback platform key", [](auto& t) { return t.publish("0.2.0", "0.2.0", *key, "linux-x86_64"); }, "0.2.0",
            "" },
        { "no usable platform", [](auto& t) { return t.publish("0.2.0", "0.2.0", *key, "darwin-aarch64"); }, nullptr,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object" },
        { "file answers 500",
            [](auto& t) {
                auto routes = t.publish("0.2.0", "0.2.0", *key);
                // The signed manifest stays valid while its file answers 500, so the download step
                // alone fails.
                routes["/files/file-0.2.0"] = { { "status", 500 }, { "body", "broken" } };
                return routes;
            },
            nullptr, "Download request failed with status: 500 Internal Server Error" },
        { "signed with another key", [](auto& t) { return t.publish("0.2.0", "0.2.0", *other_key); }, nullptr,
            "The signature was created with a different key than the one provided" },
        { "several megabytes", [](auto& t) { return t.publish("0.3.0", "0.3.0", *key, "linux-x86_64", 5'000'000); },
            "0.3.0", "" },
        // Redirects are followed while they stay on https.
        { "manifest moved within https",
            [](auto& t) { return t.moved(t.publish("0.2.0", "0.2.0", *key), manifest_path, "https"); }, "0.2.0", "" },
        { "manifest moved to http",
            [](auto& t) { return t.moved(t.publish("0.2.0", "0.2.0", *key), manifest_path, "http"); }, nullptr,
            "~refusing a redirect to a non-https URL" },
        { "file moved to http",
            [](auto& t) { return t.moved(t.publish("0.2.0", "0.2.0", *key), "/files/file-0.2.0", "http"); }, nullptr,
            "~refusing a redirect to a non-https URL" },
    };
    // Each case gets a fresh engine and state. The plain http log is compared before and after the
    // run so that even a refused redirect to http shows whether a request went out unencrypted.
    for (const auto& c : cases) {
        reset(host->url(manifest_path));
        host->routes(c.routes(*this));
        const std::string plain_before = host->plain_log();
        run();
        expect_outcome(c.name, c.ready_version, c.last_error);
        EXPECT_EQ(host->plain_log(), plain_before) << c.name << ": a request went out over plain http";
    }
    // Every request carried the engine's Accept header and user agent.
    std::stringstream log(host->log());
    // Each log line starts with the requested path and ends with the user agent, with
    // tab-separated fields between; manifest requests must carry the JSON Accept type and file
    // requests the octet-stream one.
    for (std::string line; std::getline(log, line);) {
        bool manifest = line.starts_with(manifest_path);
        EXPECT_NE(line.find(manifest ? "\tapplication/json\t" : "\tapplication/octet-stream\t"), std::string::npos)
            << line;
        EXPECT_TRUE(line.ends_with("\tkorvane-ops/0.1.0")) << line;
    }
}

TEST_F(UpdateHttpTest, SameVersionTwiceDownloadsOnceThenANewerOneReplacesIt)
{
    host->routes(publish("0.4.0", "0.4.0", *key));
    // The host is shared with the other tests, so only the requests made after this point count.
    size_t before = host->requests_for("/files/file-0.4.0");
    run();
    // The second check finds the same version already ready: it downloads nothing and sends no
    // second notification.
    run();
    EXPECT_EQ(host->requests_for("/files/file-0.4.0") - before, 1u);
    EXPECT_EQ(ready_version(), "0.4.0");
    EXPECT_EQ(notifier->sent.size(), 1u);

    // The newer version replaces the ready one and is announced once more, and the item's text
    // names it.
    host->routes(publish("0.5.0", "0.5.0", *key));
    run();
    EXPECT_EQ(ready_version(), "0.5.0");
    ASSERT_EQ(notifier->sent.size(), 2u);
    EXPECT_EQ(notifier->sent[1], "Update für Korvane Ops bereit | Version 0.5.0 ist geladen. Neu starten, wenn es passt.");
    EXPECT_EQ(item->texts.back(), "Neu starten: Version 0.5.0 installieren");
}

TEST_F(UpdateHttpTest, SilentServerEndsTheRunAndALaterCheckWorks)
{
    SilentListener silent;
    // https to the silent port: the connection completes, the TLS handshake hears nothing and the
    // time-out ends the run.
    reset("https://127.0.0.1:" + std::to_string(silent.port()) + manifest_path);
    run();
    EXPECT_NE(last_error().find("timed out"), std::string::npos) << last_error();
    // The run must clear its checking flag even when it ends in a time-out.
    EXPECT_EQ(state->snapshot()["checking"], false);

    // Headers, then silence in the middle of the body.
    reset(host->url(manifest_path));
    auto routes = publish("0.6.0", "0.6.0", *key);
    // The file route answers with headers announcing 5000 bytes, then stalls, so the 1 s idle
    // time-out fires in the middle of the body.
    routes["/files/file-0.6.0"] = { { "stall", true }, { "length", 5000 } };
    host->routes(routes);
    run();
    EXPECT_NE(last_error().find("sent no data for 1 s"), std::string::npos) << last_error();
    EXPECT_EQ(ready_version(), nullptr);

    // There is no reset here: the same engine and state that just failed must succeed on the next
    // check.
    host->routes(publish("0.6.0", "0.6.0", *key));
    run();
    EXPECT_EQ(last_error(), "");
    EXPECT_EQ(ready_version(), "0.6.0");
}

TEST_F(UpdateHttpTest, UntrustedCertificateAndPlainHttpAreRefused)
{
    // A second host with a certificate of its own, which the client does not trust.
    test::TempDir stranger_dir;
    // A host in its own directory has a certificate of its own, which the client, trusting only
    // the suite host's host.pem, does not accept.
    UpdateHost stranger(stranger_dir);
    ASSERT_GT(stranger.port(), 0);
    stranger.routes({ { manifest_path, { { "status", 204 } } } });
    reset(stranger.url(manifest_path));
    run();
    EXPECT_EQ(last_error(), "Unacceptable TLS certificate");
    // Zero requests: the refusal happens during the handshake, before any HTTP request is sent.
    EXPECT_EQ(stranger.requests_for(manifest_path), 0u);

    // An update host that would answer over plain http.
    host->routes(publish("0.2.0", "0.2.0", *key));
    // Both the https and the plain routes serve the published release; the plain URL must be
    // refused before any request goes out.
    reset(host->plain_url(manifest_path));
    const std::string plain_before = host->plain_log();
    run();
    EXPECT_NE(last_error().find("non-https"), std::string::npos) << last_error();
    EXPECT_EQ(ready_version(), nullptr);
    EXPECT_EQ(host->plain_log(), plain_before);
}

TEST_F(UpdateHttpTest, ManifestAndUpdateFileAreCappedWithOrWithoutContentLength)
{
    // The manifest's cap is small enough to try for real. The update file's
    // real cap is tried by its announced length; a smaller cap stands in for
    // it where bytes must flow.
    constexpr uint64_t small_cap = 64 * 1024;
    const std::string manifest_error = "the update manifest is larger than 1 MiB";
    const std::string small_cap_error = "the update file is larger than 65536 bytes";
    struct Case {
        std::string name;
        std::function<nlohmann::json(UpdateHttpTest&)> routes;
        uint64_t download_limit;
        const char* ready_version;
        std::string last_error; // "~" prefix: contains
    };
    // The update file's route replaced by `route`.
    auto file = [](UpdateHttpTest& t, nlohmann::json route, size_t size = 200) {
        auto routes = t.publish("0.2.0", "0.2.0", *key, "linux-x86_64-appimage", size);
        if (route.is_object())
            routes["/files/file-0.2.0"] = route;
        return routes;
    };
    const Case cases[] = {
        { "manifest of exactly 1 MiB, no length",
            [](auto& t) {
                auto routes = t.publish("0.2.0", "0.2.0", *key);
                // Padded to exactly the cap and sent chunked, with no length announced: a manifest
                // of exactly 1 MiB still passes, so the cap includes its limit.
                routes[manifest_path]["pad_to"] = max_manifest_bytes;
                routes[manifest_path]["chunked"] = true;
                return routes;
            },
            max_download_bytes, "0.2.0", "" },
        { "manifest a byte over 1 MiB, no length",
            [](auto&) {
                // Streamed chunked one byte past the cap, so the client can only refuse it while
                // counting received bytes.
                return nlohmann::json { { manifest_path,
                    { { "stream", max_manifest_bytes + 1 }, { "chunked", true } } } };
            },
            max_download_bytes, nullptr, manifest_error },
        // Refused on its announced length: the host sends nothing after it.
        { "manifest announced a byte over 1 MiB",
            [](auto&) {
                return nlohmann::json { { manifest_path,
                    { { "stall", true }, { "length", max_manifest_bytes + 1 } } } };
            },
            max_download_bytes, nullptr, manifest_error },
        { "file at the cap, no length",
            [&](auto& t) {
                // A file exactly small_cap bytes long, sent chunked, is accepted under a limit of
                // small_cap.
                auto routes = file(t, nullptr, small_cap);
                routes["/files/file-0.2.0"]["chunked"] = true;
                return routes;
            },
            small_cap, "0.2.0", "" },
        { "file a byte over the cap, no length",
            [&](auto& t) {
                return file(t, { { "stream", small_cap + 1 }, { "chunked", true } });
            },
            small_cap, nullptr, small_cap_error },
        { "file announced a byte over the cap",
            [&](auto& t) {
                return file(t, { { "stall", true }, { "length", small_cap + 1 } });
            },
            small_cap, nullptr, small_cap_error },
        { "file announced a byte over 2 GiB",
            [&](auto& t) {
                // The default 2 GiB limit is tried by its announced length alone; the stalling
                // host never sends the bytes.
                return file(t, { { "stall", true }, { "length", max_download_bytes + 1 } });
            },
            max_download_bytes, nullptr, "the update file is larger than 2 GiB" },
        // Exactly 2 GiB passes the cap; the stalled host then ends the run.
        { "file announced as exactly 2 GiB",
            [&](auto& t) {
                // Exactly 2 GiB passes the length check, so the error that ends the run is the
                // idle time-out.
                return file(t, { { "stall", true }, { "length", max_download_bytes } });
            },
            max_download_bytes, nullptr, "~sent no data for 1 s" },
    };
    for (const auto& c : cases) {
        // Each case sets its own download limit on a fresh engine.
        reset(host->url(manifest_path), "", c.download_limit);
        host->routes(c.routes(*this));
        run();
        expect_outcome(c.name, c.ready_version, c.last_error);
        if (!c.ready_version) {
            // Nothing of a refused file stays on disk.
            size_t left = 0;
            // The downloads directory may not exist when nothing was ever downloaded; every
            // "update-" file in it counts as one left over.
            if (std::filesystem::exists(*dir / "downloads"))
                for (auto const& entry : std::filesystem::directory_iterator(*dir / "downloads"))
                    left += entry.path().filename().string().starts_with("update-");
            EXPECT_EQ(left, 0u) << c.name;
        }
    }
}

} // namespace
} // namespace kv::updater
