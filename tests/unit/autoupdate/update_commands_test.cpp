// The update page commands, the schedule and install-with-restart on the
// application handle, with the in-memory platform and HTTP client.
#include "app/config.hpp"
#include "app/policy.hpp"
#include "app/shell_state.hpp"
#include "autoupdate/update_commands.hpp"
#include "base/workers.hpp"
#include "fake_http.hpp"
#include "fake_platform.hpp"
#include "minisign_tool.hpp"
#include "updater/update_state.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace kv {
namespace {

// The only manifest address the engine is given; publish answers it, and the hold, release and
// count calls in the tests are keyed on it.
const std::string endpoint = "https://updates.test/latest.json";

// Collects one settlement of a page call; waits for it with a deadline.
class Settlement {
public:
    // The callback captures this object, so the Settlement must outlive every call of it; install
    // hands out a unique_ptr for that reason. Each call overwrites the last result under the
    // mutex, marks it settled and wakes any waiter.
    Responder responder()
    {
        return Responder([this](bool ok, const nlohmann::ordered_json& value, const std::string& error) {
            std::lock_guard lock(m_mutex);
            m_ok = ok;
            m_value = value;
            m_error = error;
            m_settled = true;
            m_changed.notify_all();
        });
    }
    // Waits at most 30 seconds and returns false on timeout, so a command that never answers fails
    // the test instead of hanging it; an already settled call returns at once because the
    // predicate is checked first.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_settled; });
    }
    // Reads the flag without waiting, so a test can assert that a command answered inside the
    // handler call itself.
    bool settled()
    {
        std::lock_guard lock(m_mutex);
        return m_settled;
    }
    // These read without the lock; the tests only call them after wait or settled returned true,
    // whose locking orders them after the responder's writes.
    bool ok() const { return m_ok; }
    const nlohmann::ordered_json& value() const { return m_value; }
    const std::string& error() const { return m_error; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_settled = false;
    bool m_ok = false;
    nlohmann::ordered_json m_value;
    std::string m_error;
};

class UpdateCommandsTest : public ::testing::Test {
protected:
    // One key pair for the whole suite: publish signs with it and SetUp hands its public half to
    // the engine, so only releases signed here verify.
    static void SetUpTestSuite() { key = new test::MinisignKey; }
    static void TearDownTestSuite() { delete key; }

    void SetUp() override
    {
        // The start's own link and its request to clear the site data must not come back with the restart.
        platform.process.args = { "/opt/korvane/korvane-ops", "korvane-ops://auth?link=abcdefghijklmnopq",
            "--clear-site-data", "--hidden", "--verbose" };
        // Install overwrites this file and the restart relaunches it. Its content is the ELF magic
        // plus 60 bytes, the same length as the published programs, so a replacement shows only in
        // the content.
        platform.process.appimage = dir / "Korvane.AppImage";
        test::write_file(dir / "Korvane.AppImage", std::string("\x7f" "ELF") + std::string(60, 'o'));
        app = platform.make_app();
        // Version 0.1.0 is set here and in current_version; the views report it as current, and
        // the published 0.2.0 is compared against it.
        ASSERT_TRUE(app->state().manage<updater::UpdaterState>("0.1.0"));
        updater::EngineSettings settings;
        settings.endpoints = { endpoint };
        settings.pubkey = key->public_key_base64();
        settings.current_version = "0.1.0";
        settings.bundle_type = "appimage";
        // Downloads land under the temporary directory; the test that rewrites a ready file
        // expects exactly one file here after a check.
        settings.download_dir = dir / "downloads";
        settings.user_agent = "korvane-ops/0.1.0";
        ASSERT_TRUE(app->state().manage<updater::UpdateEngine>(settings, http));
        // The entry starts with the search label; tests compare item->text against it to see
        // whether an announcement reached the tray. Only the fourth tray handle is set, the others
        // stay null.
        item = std::make_shared<fake::FakeTrayItem>(
            loop(), TrayEntrySpec { TrayEntryKind::Plain, "update", "Nach Updates suchen" });
        app->state_of<Shell>()->tray.with([&](std::optional<TrayHandles>& handles) {
            handles = TrayHandles { nullptr, nullptr, nullptr, item };
        });
    }

    // Joins the background workers while the fixture's members still exist, and only when the app
    // has a Workers state.
    void TearDown() override
    {
        if (auto* workers = app->state_of<Workers>())
            workers->shutdown();
    }

    void publish(const std::string& version, const std::string& bytes)
    {
        std::string signature
            = test::base64(key->sign_release_bytes(bytes, version, "appimage", test::SignMode::Prehashed));
        std::string url = "https://updates.test/files/" + version;
        http->answer(endpoint,
            { 200, nlohmann::json { { "version", version }, { "url", url }, { "signature", signature } }.dump() });
        http->answer(url, { 200, bytes });
    }

    // The fake platform's loop is a FakeMainLoop; the cast lets tests drain its queue with
    // run_pending and read what a restart recorded.
    fake::FakeMainLoop& loop() { return static_cast<fake::FakeMainLoop&>(app->loop()); }

    // The command settles on the worker; the announcement waits in the main loop's queue.
    nlohmann::ordered_json check()
    {
        Settlement settlement;
        handle_desktop_update_check(*app, nlohmann::json::object(), settlement.responder());
        EXPECT_TRUE(settlement.wait()) << "desktop_update_check never settled";
        EXPECT_TRUE(settlement.ok());
        // Draining the queue here delivers the tray and notifier updates, so callers see the
        // announced state as soon as check returns.
        loop().run_pending();
        return settlement.value();
    }

    // Does not wait: a successful install restarts instead of settling, so each caller checks
    // settled() itself.
    std::unique_ptr<Settlement> install()
    {
        auto settlement = std::make_unique<Settlement>();
        handle_desktop_update_install(*app, nlohmann::json::object(), settlement->responder());
        return settlement;
    }

    static test::MinisignKey* key;
    test::TempDir dir;
    fake::FakePlatform platform;
    std::shared_ptr<test::FakeHttp> http = std::make_shared<test::FakeHttp>();
    std::unique_ptr<App> app;
    std::shared_ptr<fake::FakeTrayItem> item;
};

test::MinisignKey* UpdateCommandsTest::key = nullptr;

TEST_F(UpdateCommandsTest, StateViewBeforeAnyRun)
{
    Settlement settlement;
    // The arguments are ignored and the answer is synchronous; the exact dump pins the key order
    // and the null fields a view has before any run.
    handle_desktop_update_state(*app, { { "ignored", 1 } }, settlement.responder());
    ASSERT_TRUE(settlement.settled());
    EXPECT_EQ(settlement.value().dump(),
        R"({"channel":"download","current":"0.1.0","checking":false,"lastCheckMs":null,"lastError":null,"readyVersion":null})");
}

TEST_F(UpdateCommandsTest, CheckSettlesAfterTheRunAndAnnounces)
{
    publish("0.2.0", std::string("\x7f" "ELF") + std::string(60, 'n'));
    Settlement settlement;
    handle_desktop_update_check(*app, nlohmann::json::object(), settlement.responder());
    // Here the worker has settled, but the tray text and the notifier are still unchanged until
    // the queue is drained.
    ASSERT_TRUE(settlement.wait());
    // Nothing reaches the tray or the desktop but through the main-loop thread.
    EXPECT_EQ(item->text, "Nach Updates suchen");
    EXPECT_TRUE(platform.notifier.sent.empty());
    loop().run_pending();
    auto view = settlement.value();
    EXPECT_EQ(view["readyVersion"], "0.2.0");
    EXPECT_EQ(view["checking"], false);
    EXPECT_EQ(view["lastError"], nullptr);
    // The run stamps its check with the fake platform clock's wall time, in milliseconds since the
    // epoch.
    EXPECT_EQ(view["lastCheckMs"], platform.clock.wall_now().time_since_epoch() / std::chrono::milliseconds(1));
    EXPECT_EQ(item->text, "Neu starten: Version 0.2.0 installieren");
    EXPECT_TRUE(item->enabled);
    ASSERT_EQ(platform.notifier.sent.size(), 1u);
    EXPECT_EQ(platform.notifier.sent[0].first, "Update für Korvane Ops bereit");
    EXPECT_EQ(platform.notifier.sent[0].second, "Version 0.2.0 ist geladen. Neu starten, wenn es passt.");
}

TEST_F(UpdateCommandsTest, SecondCheckDuringARunAnswersAtOnceWithChecking)
{
    publish("0.2.0", std::string("\x7f" "ELF") + std::string(60, 'n'));
    // Holding the endpoint stalls the first run at its manifest request; wait_until_held then
    // makes sure that run is in progress before the second check starts.
    http->hold(endpoint);
    Settlement first;
    handle_desktop_update_check(*app, nlohmann::json::object(), first.responder());
    http->wait_until_held();
    // The second check answers at once with checking true and no lastCheckMs yet, while the first
    // stays unsettled until the held request is released.
    auto second = check();
    EXPECT_EQ(second["checking"], true);
    EXPECT_EQ(second["lastCheckMs"], nullptr);
    EXPECT_FALSE(first.settled());
    http->release();
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.value()["readyVersion"], "0.2.0");
}

TEST_F(UpdateCommandsTest, InstallWithNothingReady)
{
    // With no prior check, install fails synchronously; neither a restart nor an end of the web
    // processes follows.
    auto settlement = install();
    ASSERT_TRUE(settlement->settled());
    EXPECT_FALSE(settlement->ok());
    EXPECT_EQ(settlement->error(), "no_update_ready");
    EXPECT_TRUE(loop().restarted_program.empty());
    EXPECT_EQ(platform.shell.web_processes_ended, 0);
}

TEST_F(UpdateCommandsTest, InstallReplacesTheAppImageAndRestartsWithTheOriginalArguments)
{
    std::string new_program = std::string("\x7f" "ELF") + std::string(60, 'n');
    publish("0.2.0", new_program);
    check();
    auto settlement = install();
    // A successful install does not settle, because the restart takes its place; the streamed
    // error text helps when it did settle.
    EXPECT_FALSE(settlement->settled()) << settlement->error();
    EXPECT_EQ(test::read_file(dir / "Korvane.AppImage"), new_program);
    EXPECT_EQ(loop().restarted_program, dir / "Korvane.AppImage");
    // From SetUp's arguments, the program path, the korvane-ops link and --clear-site-data are
    // dropped, and --hidden and --verbose are kept in their order.
    EXPECT_EQ(loop().restarted_args, (std::vector<std::string> { "--hidden", "--verbose" }));
    // Before the call's last holder lets go: no page hears of it again.
    EXPECT_EQ(platform.shell.web_processes_ended, 1);
}

TEST_F(UpdateCommandsTest, AReadyFileChangedAfterItsCheckFailsTheSecondCheck)
{
    const std::string old_program = test::read_file(dir / "Korvane.AppImage");
    publish("0.2.0", std::string("\x7f" "ELF") + std::string(60, 'n'));
    check();
    // Someone rewrites the downloaded file in place between check and install.
    size_t rewritten = 0;
    for (auto const& file : std::filesystem::directory_iterator(dir / "downloads")) {
        // Opening with in|out overwrites the start of the file in place without truncating it, so
        // the path and the remaining bytes stay and only the content differs.
        std::ofstream(file.path(), std::ios::binary | std::ios::in | std::ios::out) << "\x7f" "ELF" "swapped";
        ++rewritten;
    }
    ASSERT_EQ(rewritten, 1u);
    auto settlement = install();
    ASSERT_TRUE(settlement->settled());
    EXPECT_FALSE(settlement->ok());
    EXPECT_FALSE(settlement->error().empty());
    // Install rejects the changed file before touching the AppImage, and no restart is recorded.
    EXPECT_EQ(test::read_file(dir / "Korvane.AppImage"), old_program) << "the AppImage is untouched";
    EXPECT_TRUE(loop().restarted_program.empty());
}

TEST_F(UpdateCommandsTest, SwitchedOffByThePolicyNothingAsksTheUpdateHost)
{
    publish("0.2.0", std::string("\x7f" "ELF") + std::string(60, 'n'));
    // With updates switched off by policy, check and install both settle at once with the
    // managed-setting text.
    ASSERT_TRUE(app->state().manage<Policy>(Policy { .updates_on = false }));
    start_update_schedule(*app);
    spawn_check(*app);
    Settlement checked;
    handle_desktop_update_check(*app, nlohmann::json::object(), checked.responder());
    ASSERT_TRUE(checked.settled());
    EXPECT_EQ(checked.error(), "Diese Einstellung wird von Ihrer Organisation verwaltet.");
    auto installed = install();
    ASSERT_TRUE(installed->settled());
    EXPECT_EQ(installed->error(), "Diese Einstellung wird von Ihrer Organisation verwaltet.");
    // Anything started in the background would have asked by the time it is joined.
    if (auto* workers = app->state_of<Workers>())
        workers->shutdown();
    // Once shutdown has joined any background work, an empty request list proves the schedule and
    // spawn_check also never reached the host.
    EXPECT_TRUE(http->requests().empty());

    Settlement state;
    handle_desktop_update_state(*app, nlohmann::json::object(), state.responder());
    ASSERT_TRUE(state.settled());
    // The state view still shows no run at all, and after draining the loop neither the tray nor
    // the notifier has changed.
    EXPECT_EQ(state.value().dump(),
        R"({"channel":"download","current":"0.1.0","checking":false,"lastCheckMs":null,"lastError":null,"readyVersion":null})");
    loop().run_pending();
    EXPECT_EQ(item->text, "Nach Updates suchen");
    EXPECT_TRUE(platform.notifier.sent.empty());
}

TEST(EngineSettings, ThePolicysMirrorReplacesTheAddressButNotTheKey)
{
    const auto& config = builtin_config();
    // A mirror in the policy replaces the endpoint list, but the public key stays the built-in
    // config's, so a mirror can only serve releases signed with the built-in key.
    auto built_in = engine_settings_from_config("deb");
    EXPECT_EQ(built_in.endpoints, std::vector<std::string> { config.update_endpoint });
    auto mirrored = engine_settings_from_config("deb", { .update_manifest = "https://mirror.example.org/latest.json" });
    EXPECT_EQ(mirrored.endpoints, std::vector<std::string> { "https://mirror.example.org/latest.json" });
    EXPECT_EQ(mirrored.pubkey, config.update_pubkey);
    EXPECT_EQ(mirrored.pubkey, built_in.pubkey);
}

TEST(RestartArguments, KeepEveryFlagButNoLink)
{
    const std::string program = "/opt/korvane/korvane-ops";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> kept;
    } const cases[] = {
        { "nothing but the program", { program }, {} },
        { "flags in order", { program, "--hidden", "-x" }, { "--hidden", "-x" } },
        { "an open link", { program, "korvane-ops://open?path=/operator/x" }, {} },
        { "scheme in capitals is the same scheme", { program, "KORVANE-OPS://auth?link=abcdefghijklmnop", "--hidden" },
            { "--hidden" } },
        { "the word alone is no link", { program, "korvane-ops" }, { "korvane-ops" } },
        { "another scheme stays", { program, "https://example.org/" }, { "https://example.org/" } },
        { "clearing the site data was for that start", { program, "--clear-site-data", "--hidden" }, { "--hidden" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(restart_arguments(c.args), c.kept) << c.name;
}

TEST_F(UpdateCommandsTest, FailedInstallLeavesNothingReadyUntilTheNextCheck)
{
    // The signature is valid but the bytes are no program, so the signature check passes and
    // install fails on the format instead.
    publish("0.2.0", "signed, but not a program");
    check();
    auto failed = install();
    ASSERT_TRUE(failed->settled());
    EXPECT_EQ(failed->error(), "invalid updater binary format");
    // The failed install dropped the ready update, so a second install reports no_update_ready.
    EXPECT_EQ(install()->error(), "no_update_ready");
    // A fresh check downloads 0.2.0 again and makes it ready, but the notifier still holds one
    // message because the same version is not announced twice.
    auto view = check();
    EXPECT_EQ(view["readyVersion"], "0.2.0");
    EXPECT_EQ(platform.notifier.sent.size(), 1u) << "the same version is announced once";
}

TEST_F(UpdateCommandsTest, ScheduleRunsAtOnceAndStopsWithoutWaitingOutItsPause)
{
    // A 204 answer means no update; the first run still completes and stamps lastCheckMs.
    http->answer(endpoint, { 204, "" });
    http->hold(endpoint);
    start_update_schedule(*app);
    http->wait_until_held(); // the first run asks at once
    http->release();
    // Returns although the schedule then sleeps for 300 seconds.
    app->state_of<Workers>()->shutdown();
    auto view = app->state_of<updater::UpdaterState>()->snapshot();
    EXPECT_FALSE(view["lastCheckMs"].is_null());
    EXPECT_EQ(view["checking"], false);
    // A count of one shows the shutdown ended the schedule before any second run.
    EXPECT_EQ(http->count(endpoint), 1u);
}

TEST_F(UpdateCommandsTest, StoppingTheWorkersNeverWaitsForTheMainLoop)
{
    // The exit stops the workers on the main-loop thread, which runs no task
    // meanwhile: a run that announces an update must not wait for the loop.
    publish("0.2.0", std::string("\x7f" "ELF") + std::string(60, 'n'));
    start_update_schedule(*app);
    auto* state = app->state_of<updater::UpdaterState>();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 5 ms for up to 30 seconds until the scheduled run has made 0.2.0 ready.
    while (!state->has_ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(state->has_ready());

    // Shutdown runs on another thread so that this thread can time it and still drain the loop if
    // it blocks.
    auto stopped = std::async(std::launch::async, [&] { app->state_of<Workers>()->shutdown(); });
    bool in_time = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A run that does wait is let go, so that the test ends either way.
    while (stopped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        loop().run_pending();
    EXPECT_TRUE(in_time) << "stopping the workers waited for the main loop";
    loop().run_pending();
    // The announcement that stayed queued during the shutdown is delivered by this last drain.
    EXPECT_EQ(item->text, "Neu starten: Version 0.2.0 installieren");
}

} // namespace
} // namespace kv
