// The tray's update item with the real check run behind it: two quick clicks
// start two background tasks, and only one of them fetches the manifest.
#include "fake_http.hpp"
#include "app/config.hpp"
#include "app/shell_state.hpp"
#include "tray/tray_menu.hpp"
#include "fake_platform.hpp"
#include "autoupdate/check_run.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace kv {
namespace {

// The fake HTTP client answers, holds and counts requests by this exact URL string, so the
// engine's endpoint list and the later `count` check must both use it.
const std::string endpoint = "https://updates.test/korvane/desktop/latest.json";

TEST(TrayUpdate, TwoQuickClicksFetchTheManifestOnce)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();

    auto http = std::make_shared<test::FakeHttp>();
    // The answer is a failure, so once released the first run ends without a manifest; the test
    // checks only how many requests were made, not whether an update was found.
    http->answer(endpoint, test::FakeResponse::failure("connection refused"));
    // Holding makes the request block inside the fake until `release()`, which keeps the first
    // check run busy while the second click happens.
    http->hold(endpoint);
    updater::EngineSettings settings;
    settings.endpoints = { endpoint };
    settings.pubkey = builtin_config().update_pubkey;
    settings.current_version = "0.1.0";
    // The process id in the folder name keeps test processes that run at the same time apart; the
    // folder is removed at the end.
    settings.download_dir = (std::filesystem::temp_directory_path() / ("kv-tray-update-" + std::to_string(::getpid()))).string();
    settings.user_agent = "korvane-ops/0.1.0";
    updater::UpdateEngine engine(settings, http);
    updater::UpdaterState state("0.1.0");

    std::vector<std::thread> runs;
    std::atomic<int> finished { 0 };
    TrayOperations ops = default_tray_operations();
    ops.update_ready = [&](App&) { return state.has_ready(); };
    // Both threads share `state`, `engine` and `runs` by reference, so every thread must be joined
    // before the test returns. Running both checks against the same `UpdaterState` is what lets
    // the second one see the first still in progress.
    ops.spawn_update_check = [&](App&) {
        runs.emplace_back([&] {
            updater::CheckRunHooks hooks;
            hooks.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1)); };
            updater::run_check(state, &engine, hooks);
            ++finished;
        });
    };
    ASSERT_TRUE(setup_tray(*app, ops));
    auto* tray = platform.shell.fake_tray("main");

    tray->click("update");
    // This waits until the first run is blocked on the manifest request; without it, the second
    // click could run before the first had started fetching.
    http->wait_until_held();
    tray->click("update");
    // Each click spawns its thread at once, so two clicks give two entries here.
    ASSERT_EQ(runs.size(), 2u);
    // The second task ends by itself while the first still waits for the manifest.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop polls for up to 20 seconds. If the second run wrongly also fetches, it blocks on
    // the hold and the count stays 0.
    while (finished.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished.load(), 1);

    // Releasing the hold lets the first run get its failure answer and finish, so every join below
    // returns.
    http->release();
    for (auto& run : runs)
        run.join();
    EXPECT_EQ(http->count(endpoint), 1u);
    std::filesystem::remove_all(settings.download_dir);
}

} // namespace
} // namespace kv
