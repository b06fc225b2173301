// Which downloads may start, and the texts of the download strip.
#include "downloads/download_rules.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

    TEST(DownloadAllowed, OnlyPortalPagesDownloadOnlyThePortalsOwnContent)
    {
        const std::string host = "www.korvane.example";
        const std::string page = "https://www.korvane.example/operator/flights";
        struct Case {
            const char* name;
            std::string page;
            std::string request;
            bool allowed;
        } const cases[] = {
            { "attachment of an operator path", page, "https://www.korvane.example/operator/export?id=7", true },
            { "blob made by the page", page, "blob:https://www.korvane.example/0b6c1a2e", true },
            { "data address made by the page", page, "data:text/csv,a,b", true },
            { "API path", page, "https://www.korvane.example/api/report.pdf", true },
            { "another host", page, "https://files.example.org/report.pdf", false },
            { "a portal path that opens outside", page, "https://www.korvane.example/help/manual.pdf", false },
            { "plain http to the portal", page, "http://www.korvane.example/operator/export", false },
            { "from the offline page", "kvops-app://app.kvops.invalid/index.html",
                "https://www.korvane.example/operator/export", false },
            { "blob of the offline page", "kvops-app://app.kvops.invalid/index.html",
                "blob:kvops-app://app.kvops.invalid/1", false },
            { "from a data page", "data:text/html,<a download>", "data:text/plain,x", false },
            { "from a blank page", "about:blank", "https://www.korvane.example/operator/export", false },
            { "from a page of another host", "https://evil.example/operator", "https://www.korvane.example/operator/x",
                false },
            { "no address", page, "", false },
        };
        for (auto const& c : cases)
            EXPECT_EQ(download_allowed(c.page, c.request, host), c.allowed) << c.name;
    }

    TEST(DownloadTexts, SizesAndProgressInGermanNotation)
    {
        struct Case {
            uint64_t received;
            std::optional<uint64_t> total;
            const char* expected;
        } const cases[] = {
            { 0, std::nullopt, "0 Bytes" },
            { 1, std::nullopt, "1 Byte" },
            { 999, std::nullopt, "999 Bytes" },
            { 1000, std::nullopt, "1,0 kB" },
            { 3'400'000, std::nullopt, "3,4 MB" },
            { 999'960, std::nullopt, "1,0 MB" },
            { 1'234'000'000, std::nullopt, "1,2 GB" },
            { 5'000'000'000'000, std::nullopt, "5000,0 GB" },
            { 3'400'000, 20'000'000, "3,4 MB von 20,0 MB · 17 %" },
            { 20'000'000, 20'000'000, "20,0 MB von 20,0 MB · 100 %" },
            // A server that announced too little, or nothing.
            { 30'000'000, 20'000'000, "30,0 MB" },
            { 10, 0, "10 Bytes" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(progress_text(c.received, c.total), c.expected) << c.received;
    }

} // namespace
} // namespace kv
