// Parsing speed of the URL parser on a few thousand addresses of the kinds the
// shell sees: portal pages, API calls with queries, relative links, foreign
// and IDN hosts, IP literals and mail links.
#include "page/navigation_policy.hpp"
#include "url/url.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> absolute_addresses()
{
    static const char* const templates[] = {
        "https://www.korvane.example/operator/flights/{n}",
        "https://www.korvane.example/en/operator/crew/{n}?tab=roster&week={n}#day-3",
        "https://www.korvane.example/api/v1/flights?from=2026-01-{n}T00:00:00Z&limit=50",
        "https://www.korvane.example/_next/static/chunks/pages/operator-{n}.js",
        "https://www.korvane.example/auth/desktop?state=abc{n}&redirect_uri=korvane-ops%3A%2F%2Fopen",
        "https://korvane.example/login?next=%2Foperator%2F{n}",
        "http://127.0.0.1:8443/operator/{n}/../{n}/./x",
        "https://cdn.example.org/assets/img/{n}.png?v=3",
        "https://B\xC3\xBC" "cher-{n}.example/suche?q=caf\xC3\xA9",
        "https://[2001:db8::{n}]:8080/status",
        "https://user:secret@docs.example.net/a%2Fb/{n}",
        "mailto:ops-{n}@korvane.example?subject=Report",
        "kvops-app://app.kvops.invalid/index.html?to=https%3A%2F%2Fwww.korvane.example%2Foperator",
        "data:text/plain,hello-{n}",
    };
    std::vector<std::string> out;
    for (int n = 0; n < 250; ++n) {
        for (const char* text : templates) {
            std::string address = text;
            for (size_t at; (at = address.find("{n}")) != std::string::npos;) {
                address.replace(at, 3, std::to_string(n));
            }
            out.push_back(std::move(address));
        }
    }
    return out;
}

std::vector<std::string> relative_references()
{
    static const char* const templates[] = {
        "/operator/flights/{n}", "../crew/{n}", "./{n}?x=1", "?page={n}", "#section-{n}",
        "//cdn.example.org/{n}.js", "flights/{n}/legs/../stops",
    };
    std::vector<std::string> out;
    for (int n = 0; n < 500; ++n) {
        for (const char* text : templates) {
            std::string reference = text;
            for (size_t at; (at = reference.find("{n}")) != std::string::npos;) {
                reference.replace(at, 3, std::to_string(n));
            }
            out.push_back(std::move(reference));
        }
    }
    return out;
}

void BM_ParseAbsolute(benchmark::State& state)
{
    const std::vector<std::string> inputs = absolute_addresses();
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            benchmark::DoNotOptimize(kv::url::Url::parse(input));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}
BENCHMARK(BM_ParseAbsolute);

void BM_ParseRelative(benchmark::State& state)
{
    const std::vector<std::string> inputs = relative_references();
    const std::optional<kv::url::Url> base = kv::url::Url::parse("https://www.korvane.example/operator/flights/17?tab=1");
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            benchmark::DoNotOptimize(kv::url::Url::parse(input, &*base));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}
BENCHMARK(BM_ParseRelative);

void BM_Serialize(benchmark::State& state)
{
    std::vector<kv::url::Url> urls;
    for (const std::string& input : absolute_addresses()) {
        if (std::optional<kv::url::Url> url = kv::url::Url::parse(input)) {
            urls.push_back(std::move(*url));
        }
    }
    for (auto _ : state) {
        for (const kv::url::Url& url : urls) {
            benchmark::DoNotOptimize(url.href());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}
BENCHMARK(BM_Serialize);

void BM_ParseAndClassify(benchmark::State& state)
{
    const std::vector<std::string> inputs = absolute_addresses();
    const std::string portal_host = kv::builtin_portal_host();
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            if (const std::optional<kv::url::Url> url = kv::url::Url::parse(input)) {
                benchmark::DoNotOptimize(kv::classify_navigation(*url, portal_host));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}
BENCHMARK(BM_ParseAndClassify);

} // namespace
