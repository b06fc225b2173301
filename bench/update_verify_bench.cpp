// The updater's cost on a 200 MB update: verifying the file against its
// minisign signature, side by side with the minisign command on the same file
// (ratio = ours / minisign), and the growth of anonymous memory (RssAnon)
// during a whole check-download-verify run from a local HTTPS update host.
// Mapped file pages of a legacy signature's check are file memory, not anonymous.
#include "platform/services/http_soup.hpp"
#include "autoupdate/check_run.hpp"
#include "updater/minisign.hpp"
#include "minisign_tool.hpp"
#include "update_host.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr size_t update_size = 200u << 20;

// Everything made once per run: the update file, a key pair and both kinds of signature.
struct Material {
    test::TempDir dir;
    test::MinisignKey key;
    std::string file = dir / "update.AppImage";
    std::string prehashed_signature;
    std::string legacy_signature;

    Material()
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        block.replace(0, 4, "\x7f" "ELF");
        for (size_t written = 0; written < update_size; written += block.size()) {
            for (size_t i = 4; i < block.size(); i += 4096)
                block[i] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        prehashed_signature = key.sign_file(file, test::SignMode::Prehashed);
        legacy_signature = key.sign_file(file, test::SignMode::Legacy);
        test::write_file(dir / "prehashed.minisig", prehashed_signature);
        test::write_file(dir / "legacy.minisig", legacy_signature);
    }

    static Material& get()
    {
        static Material material;
        return material;
    }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_VerifyFile(benchmark::State& state)
{
    auto& material = Material::get();
    bool legacy = state.range(0) == 1;
    auto key = updater::decode_public_key(material.key.public_key_base64());
    auto signature = updater::parse_signature(legacy ? material.legacy_signature : material.prehashed_signature);
    std::string signature_path = material.dir / (legacy ? "legacy.minisig" : "prehashed.minisig");
    double ours = 0, tool = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto result = updater::verify_file(*key, *signature, material.file);
        double elapsed = seconds_since(start);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        start = Clock::now();
        int status = test::run_tool({ "minisign", "-V", "-q", "-p", material.key.public_key_path(), "-x", signature_path,
            "-m", material.file });
        tool += seconds_since(start);
        if (status != 0) {
            state.SkipWithError("minisign -V failed");
            return;
        }
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.SetLabel(legacy ? "legacy (Ed)" : "prehashed (ED)");
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["minisign_ms"] = tool * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / tool;
}
BENCHMARK(BM_VerifyFile)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

long rss_anon_kb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:"))
            return std::stol(line.substr(8));
    }
    return 0;
}

void BM_CheckDownloadVerifyMemory(benchmark::State& state)
{
    auto& material = Material::get();
    bool legacy = state.range(0) == 1;
    test::TempDir host_dir;
    test::run_tool({ "ln", material.file, host_dir / "update.AppImage" });
    // The update host of the integration tests, serving the 200 MB file.
    test::UpdateHost host(host_dir, std::string(KV_SOURCE_DIR) + "/tests/data/updater/update_server.py");
    nlohmann::json manifest = { { "version", "9.0.0" },
        { "platforms",
            { { "linux-x86_64",
                { { "url", host.url("/update") },
                    { "signature", test::base64(legacy ? material.legacy_signature : material.prehashed_signature) } } } } } };
    test::write_file(host_dir / "manifest.json", manifest.dump());
    host.routes({ { "/latest.json", { { "file", "manifest.json" } } }, { "/update", { { "file", "update.AppImage" } } } });

    updater::EngineSettings settings;
    settings.endpoints = { host.url("/latest.json") };
    settings.pubkey = material.key.public_key_base64();
    settings.current_version = "0.1.0";
    settings.download_dir = material.dir / "downloads";
    settings.user_agent = "korvane-ops/bench";
    auto http = platform::make_soup_http_client({ host_dir / "host.pem" });
    updater::UpdateEngine engine(settings, http);

    long growth_kb = 0;
    for (auto _ : state) {
        updater::UpdaterState updates("0.1.0");
        long before = rss_anon_kb();
        std::atomic<bool> running = true;
        std::atomic<long> peak = before;
        std::thread sampler([&] {
            while (running) {
                peak = std::max(peak.load(), rss_anon_kb());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        updater::run_check(updates, &engine, {});
        running = false;
        sampler.join();
        auto view = updates.snapshot();
        if (view["readyVersion"] != "9.0.0") {
            state.SkipWithError(view["lastError"].dump().c_str());
            return;
        }
        growth_kb = std::max(growth_kb, peak.load() - before);
    }
    state.SetLabel(legacy ? "legacy (Ed)" : "prehashed (ED)");
    state.counters["rss_anon_growth_MB"] = static_cast<double>(growth_kb) / 1024;
}
BENCHMARK(BM_CheckDownloadVerifyMemory)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
