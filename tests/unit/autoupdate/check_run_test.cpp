// The check run against an in-memory HTTP client: the manifest and download
// rules, the outcomes recorded in UpdaterState, single flight, no second
// download of the ready version and one notification per version.
#include "fake_http.hpp"
#include "minisign_tool.hpp"
#include "autoupdate/check_run.hpp"
#include "installer/install.hpp"
#include "updater/minisign.hpp"

#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace kv::updater {
namespace {

using test::FakeResponse;
using test::SignMode;

const std::string endpoint = "https://updates.test/korvane/desktop/latest.json";

class RecordingItem final : public TrayItem {
public:
    Result<void> set_text(const std::string& value) override
    {
        std::lock_guard lock(mutex);
        texts.push_back(value);
        return {};
    }
    Result<void> set_checked(bool) override { return {}; }
    Result<void> set_enabled(bool value) override
    {
        std::lock_guard lock(mutex);
        enabled = value;
        return {};
    }
    std::mutex mutex;
    std::vector<std::string> texts;
    bool enabled = false;
};

class RecordingNotifier final : public Notifier {
public:
    Result<void> notify(const std::string& summary, const std::string& body) override
    {
        std::lock_guard lock(mutex);
        sent.push_back(summary + " | " + body);
        return {};
    }
    std::mutex mutex;
    std::vector<std::string> sent;
};

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

class CheckRunTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        key = new test::MinisignKey;
        other_key = new test::MinisignKey;
    }
    static void TearDownTestSuite()
    {
        delete key;
        delete other_key;
    }

    void SetUp() override { reset(); }

    void reset()
    {
        http = std::make_shared<test::FakeHttp>();
        EngineSettings settings;
        settings.endpoints = { endpoint };
        settings.pubkey = key->public_key_base64();
        settings.current_version = "0.1.0";
        settings.bundle_type = "appimage";
        settings.download_dir = dir / "updates";
        settings.user_agent = "korvane-ops/0.1.0";
        engine = std::make_unique<UpdateEngine>(settings, http);
        state = std::make_unique<UpdaterState>("0.1.0");
        item = std::make_shared<RecordingItem>();
        notifier = std::make_unique<RecordingNotifier>();
    }

    std::string file_url(const std::string& version) { return "https://updates.test/files/" + version + ".AppImage"; }

    // Serves a manifest offering `version`, its file and a signature by
    // `signer` that names the release as the publisher's tool does.
    void publish(const std::string& version, const std::string& manifest_version, SignMode mode = SignMode::Prehashed,
        const test::MinisignKey* signer = nullptr, const std::string& served_bytes = "")
    {
        std::string bytes = program_bytes(version);
        serve(version, manifest_version, (signer ? signer : key)->sign_release_bytes(bytes, version, "appimage", mode),
            served_bytes);
    }

    // The same with a signature whose trusted comment is `comment`.
    void publish_with_comment(
        const std::string& version, const std::string& manifest_version, const std::string& comment)
    {
        test::write_file(dir / "message", program_bytes(version));
        serve(version, manifest_version, key->sign_file(dir / "message", SignMode::Prehashed, comment), "");
    }

    void serve(const std::string& version, const std::string& manifest_version, const std::string& signature_file,
        const std::string& served_bytes)
    {
        std::string bytes = program_bytes(version);
        std::string signature = test::base64(signature_file);
        nlohmann::json manifest = { { "version", manifest_version }, { "notes", "n" },
            { "pub_date", "2024-05-01T12:00:00Z" },
            { "platforms", { { "linux-x86_64-appimage", { { "url", file_url(version) }, { "signature", signature } } } } } };
        http->answer(endpoint, { 200, manifest.dump() });
        http->answer(file_url(version), { 200, served_bytes.empty() ? bytes : served_bytes });
    }

    static std::string program_bytes(const std::string& version)
    {
        return std::string("\x7f" "ELF") + std::string(100, 'x') + " version " + version;
    }

    void run()
    {
        CheckRunHooks hooks;
        hooks.update_item = [this] { return item; };
        hooks.notifier = notifier.get();
        hooks.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(42'000)); };
        run_check(*state, engine.get(), hooks);
    }

    static test::MinisignKey* key;
    static test::MinisignKey* other_key;
    test::TempDir dir;
    std::shared_ptr<test::FakeHttp> http;
    std::unique_ptr<UpdateEngine> engine;
    std::unique_ptr<UpdaterState> state;
    std::shared_ptr<RecordingItem> item;
    std::unique_ptr<RecordingNotifier> notifier;
};

test::MinisignKey* CheckRunTest::key = nullptr;
test::MinisignKey* CheckRunTest::other_key = nullptr;

TEST_F(CheckRunTest, Outcomes)
{
    struct Case {
        std::string name;
        std::function<void(CheckRunTest&)> serve;
        const char* ready_version; // nullptr: nothing ready
        std::string last_error; // "": null; "~text": contains text
    };
    const Case cases[] = {
        { "204 is no update", [](auto& t) { t.http->answer(endpoint, { 204, "" }); }, nullptr, "" },
        { "404 gives the release text", [](auto& t) { t.http->answer(endpoint, { 404, "missing" }); }, nullptr,
            std::string(no_release_text) },
        { "transport error is passed on", [](auto& t) { t.http->answer(endpoint, FakeResponse::failure("TLS says no")); },
            nullptr, "TLS says no" },
        { "manifest not JSON", [](auto& t) { t.http->answer(endpoint, { 200, "<html>" }); }, nullptr, "~parse error" },
        { "same version", [](auto& t) { t.publish("0.1.0", "0.1.0"); }, nullptr, "" },
        { "lower version", [](auto& t) { t.publish("0.0.9", "0.0.9"); }, nullptr, "" },
        { "v0.2.0", [](auto& t) { t.publish("0.2.0", "v0.2.0"); }, "0.2.0", "" },
        { "vv0.2.0", [](auto& t) { t.publish("0.2.0", "vv0.2.0"); }, "0.2.0", "" },
        { "0.2.0-beta.1", [](auto& t) { t.publish("0.2.0-beta.1", "0.2.0-beta.1"); }, "0.2.0-beta.1", "" },
        { "0.1.0+1", [](auto& t) { t.publish("0.1.0+1", "0.1.0+1"); }, "0.1.0+1", "" },
        { "legacy signature", [](auto& t) { t.publish("0.2.0", "0.2.0", SignMode::Legacy); }, "0.2.0", "" },
        { "signature without release words", [](auto& t) { t.publish_with_comment("0.2.0", "0.2.0", "test"); },
            nullptr, "the update's signature does not name its version and bundle type (trusted comment: \"test\")" },
        { "older build served as newer",
            [](auto& t) { t.publish_with_comment("0.1.5", "9.0.0", "version=0.1.5 bundle=appimage"); }, nullptr,
            "the update's signature is for version 0.1.5, but the manifest offers 9.0.0" },
        { "deb build offered to the AppImage program",
            [](auto& t) { t.publish_with_comment("0.2.0", "0.2.0", "version=0.2.0 bundle=deb"); }, nullptr,
            "the update's signature is for the deb bundle, but this program is the appimage bundle" },
        { "file answers 500",
            [](auto& t) {
                t.publish("0.2.0", "0.2.0");
                t.http->answer(t.file_url("0.2.0"), { 500, "oops" });
            },
            nullptr, "Download request failed with status: 500 Internal Server Error" },
        { "file answers 404",
            [](auto& t) {
                t.publish("0.2.0", "0.2.0");
                t.http->answer(t.file_url("0.2.0"), { 404, "" });
            },
            nullptr, "Download request failed with status: 404 Not Found" },
        { "signed with another key", [](auto& t) { t.publish("0.2.0", "0.2.0", SignMode::Prehashed, other_key); },
            nullptr, std::string(other_key_text) },
        { "file changed after signing",
            [](auto& t) { t.publish("0.2.0", "0.2.0", SignMode::Prehashed, nullptr, program_bytes("0.2.1")); }, nullptr,
            std::string(verification_failed_text) },
        { "body longer than Content-Length",
            [](auto& t) {
                t.publish("0.2.0", "0.2.0");
                t.http->answer(t.file_url("0.2.0"), { 200, program_bytes("0.2.0"), "20" });
            },
            nullptr, "~more than the announced 20 bytes" },
        { "body shorter than Content-Length",
            [](auto& t) {
                t.publish("0.2.0", "0.2.0");
                t.http->answer(t.file_url("0.2.0"), { 200, program_bytes("0.2.0"), "+100000" });
            },
            nullptr, "~of 100000 bytes" },
        { "no Content-Length", [](auto& t) {
                t.publish("0.2.0", "0.2.0");
                t.http->answer(t.file_url("0.2.0"), { 200, program_bytes("0.2.0"), {}, true });
            }, "0.2.0", "" },
        { "only other platforms",
            [](auto& t) {
                t.http->answer(endpoint,
                    { 200, R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://u/f","signature":"s"}}})" });
            },
            nullptr,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object" },
        { "plain http file",
            [](auto& t) {
                t.http->answer(endpoint, { 200, R"({"version":"0.2.0","url":"http://u/f","signature":"s"})" });
            },
            nullptr, "~refusing a non-https URL" },
    };
    for (const auto& c : cases) {
        reset();
        c.serve(*this);
        run();
        auto view = state->snapshot();
        EXPECT_EQ(view["checking"], false) << c.name;
        EXPECT_EQ(view["lastCheckMs"], 42'000u) << c.name;
        EXPECT_EQ(view["readyVersion"], c.ready_version ? nlohmann::ordered_json(c.ready_version) : nullptr) << c.name;
        if (c.last_error.empty())
            EXPECT_EQ(view["lastError"], nullptr) << c.name;
        else if (!view["lastError"].is_string())
            ADD_FAILURE() << c.name << ": no error";
        else if (c.last_error.starts_with('~'))
            EXPECT_NE(view["lastError"].get<std::string>().find(c.last_error.substr(1)), std::string::npos)
                << c.name << ": " << view["lastError"];
        else
            EXPECT_EQ(view["lastError"], c.last_error) << c.name;
        // Only the ready update's file stays in the download directory.
        EXPECT_EQ(files_in(dir / "updates").size(), c.ready_version ? 1u : 0u) << c.name;
        EXPECT_EQ(notifier->sent.size(), c.ready_version ? 1u : 0u) << c.name;
        for (const auto& request : http->requests()) {
            EXPECT_EQ(request.accept, request.url == endpoint ? "application/json" : "application/octet-stream")
                << c.name;
            EXPECT_EQ(request.user_agent, "korvane-ops/0.1.0") << c.name;
        }
    }
}

TEST_F(CheckRunTest, SameVersionTwiceDownloadsOnceAndNotifiesOnce)
{
    publish("0.2.0", "0.2.0");
    run();
    run();
    EXPECT_EQ(http->count(file_url("0.2.0")), 1u);
    EXPECT_EQ(state->snapshot()["readyVersion"], "0.2.0");
    EXPECT_EQ(state->snapshot()["lastError"], nullptr);
    EXPECT_EQ(item->texts, std::vector<std::string> { "Neu starten: Version 0.2.0 installieren" });
    EXPECT_TRUE(item->enabled);
    EXPECT_EQ(notifier->sent,
        std::vector<std::string> {
            "Update für Korvane Ops bereit | Version 0.2.0 ist geladen. Neu starten, wenn es passt." });
}

TEST_F(CheckRunTest, NewerVersionReplacesTheReadyOneAndNotifiesAgain)
{
    publish("0.2.0", "0.2.0");
    run();
    publish("0.3.0", "0.3.0");
    run();
    EXPECT_EQ(state->snapshot()["readyVersion"], "0.3.0");
    EXPECT_EQ(files_in(dir / "updates").size(), 1u) << "the replaced file goes, only the new one is left";
    EXPECT_EQ(item->texts.back(), "Neu starten: Version 0.3.0 installieren");
    ASSERT_EQ(notifier->sent.size(), 2u);
    EXPECT_EQ(notifier->sent[1], "Update für Korvane Ops bereit | Version 0.3.0 ist geladen. Neu starten, wenn es passt.");
}

TEST_F(CheckRunTest, AfterAFailedInstallTheSameVersionComesBackWithoutANotification)
{
    publish("0.2.0", "0.2.0");
    run();
    state->take_ready(); // an installation took it and failed
    EXPECT_EQ(state->snapshot()["readyVersion"], nullptr);
    run();
    EXPECT_EQ(http->count(file_url("0.2.0")), 2u);
    EXPECT_EQ(state->snapshot()["readyVersion"], "0.2.0");
    EXPECT_EQ(item->texts.size(), 2u) << "the tray text is set on every download";
    EXPECT_EQ(notifier->sent.size(), 1u);
}

TEST_F(CheckRunTest, ConcurrentTriggersRunOnce)
{
    publish("0.2.0", "0.2.0");
    http->hold(file_url("0.2.0"));
    std::thread first([&] { run(); });
    http->wait_until_held();
    run(); // returns at once: a run is in progress
    EXPECT_EQ(state->snapshot()["checking"], true);
    EXPECT_EQ(state->snapshot()["lastCheckMs"], nullptr);
    http->release();
    first.join();
    EXPECT_EQ(http->requests().size(), 2u);
    EXPECT_EQ(state->snapshot()["readyVersion"], "0.2.0");
    EXPECT_EQ(state->snapshot()["checking"], false);
}

TEST_F(CheckRunTest, StaleFilesOfEarlierRunsAreRemoved)
{
    ASSERT_TRUE(make_private_dir(dir / "updates"));
    test::write_file(dir / "updates/update-0123456789abcdef", "left over");
    publish("0.2.0", "0.2.0");
    run();
    auto files = files_in(dir / "updates");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0], "update-0123456789abcdef");
}

TEST_F(CheckRunTest, WriteFailureLeavesNoPartialFile)
{
    publish("0.2.0", "0.2.0");
    // A file size limit makes writes fail the way a full disk does.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 32;
    setrlimit(RLIMIT_FSIZE, &limit);
    run();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    auto view = state->snapshot();
    ASSERT_TRUE(view["lastError"].is_string());
    EXPECT_NE(view["lastError"].get<std::string>().find("failed to save the update file"), std::string::npos)
        << view["lastError"];
    EXPECT_EQ(files_in(dir / "updates"), std::vector<std::string> {});
    EXPECT_EQ(view["readyVersion"], nullptr);
}

TEST_F(CheckRunTest, ReadyFileInstallsAfterASecondVerification)
{
    publish("0.2.0", "0.2.0");
    run();
    auto ready = state->take_ready();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(engine->verify(ready->descriptor, ready->file));
    test::write_file(dir / "Korvane.AppImage", program_bytes("0.1.0"));
    auto installed = installer::install_appimage(dir / "Korvane.AppImage", { dir.path() }, ready->file.fd());
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(test::read_file(dir / "Korvane.AppImage"), program_bytes("0.2.0"));
}

} // namespace
} // namespace kv::updater
