// Which downloads may start, and the texts of the download strip.
#include "downloads/download_rules.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

    // download_allowed(page, request, referrer, host) is expected to allow a download only when
    // the page is an https page of `host`. The request must be https on that exact host and port,
    // under /operator/ or /api/, and its referrer must name the page, its origin or a frame of the
    // same origin. A blob is allowed with an empty referrer only when its own origin is the
    // portal's https origin. Offline, data, blank and foreign pages refuse everything, as does any
    // request with no referrer that is not such a blob.
    TEST(DownloadAllowed, OnlyPortalPagesDownloadOnlyThePortalsOwnContent)
    {
        // The host is passed in separately, and both the page and the request are compared against
        // it.
        const std::string host = "www.korvane.example";
        const std::string page = "https://www.korvane.example/operator/flights";
        struct Case {
            const char* name;
            std::string page;
            std::string request;
            std::string referrer;
            // The expected answer of download_allowed for this page, request and referrer.
            bool allowed;
        } const cases[] = {
            { "attachment of an operator path", page, "https://www.korvane.example/operator/export?id=7", page, true },
            { "API path", page, "https://www.korvane.example/api/report.pdf", page, true },
            { "the page's origin as the asker", page, "https://www.korvane.example/api/report.pdf",
                "https://www.korvane.example/", true },
            { "blob made by the page", page, "blob:https://www.korvane.example/0b6c1a2e", "", true },
            { "another host", page, "https://files.example.org/report.pdf", page, false },
            { "a portal path that opens outside", page, "https://www.korvane.example/help/manual.pdf", page, false },
            { "plain http to the portal", page, "http://www.korvane.example/operator/export", page, false },
            { "from the offline page", "kvops-app://app.kvops.invalid/index.html",
                "https://www.korvane.example/operator/export", "kvops-app://app.kvops.invalid/index.html", false },
            { "blob of the offline page", "kvops-app://app.kvops.invalid/index.html",
                "blob:kvops-app://app.kvops.invalid/1", "", false },
            { "from a data page", "data:text/html,<a download>", "data:text/plain,x", "", false },
            { "from a blank page", "about:blank", "https://www.korvane.example/operator/export", "", false },
            { "from a page of another host", "https://evil.example/operator", "https://www.korvane.example/operator/x",
                "https://evil.example/operator", false },
            { "no address", page, "", page, false },
            // Frames inside a portal page: the engine names the frame that asked.
            { "a frame of the portal", page, "https://www.korvane.example/operator/export", page + "/frame", true },
            { "a frame of a sign-in host", page, "https://www.korvane.example/operator/export",
                "https://login.idp.example/embed", false },
            { "a frame of the portal over another port", page, "https://www.korvane.example/operator/export",
                "https://www.korvane.example:8443/operator", false },
            { "a blob made by a data: frame", page, "blob:null/0b6c1a2e", "", false },
            { "a blob made by another site", page, "blob:https://evil.example/0b6c1a2e", "", false },
            // Nothing names the asker: any frame could have.
            { "a data address", page, "data:text/csv,a,b", "", false },
            { "no Referer", page, "https://www.korvane.example/operator/export", "", false },
        };
        // Each mismatch is reported with the case's name, so one failing row does not hide the
        // others.
        for (auto const& c : cases)
            EXPECT_EQ(download_allowed(c.page, c.request, c.referrer, host), c.allowed) << c.name;
    }

    // may_open_download works as an allow-list. A type outside it is refused even when the name
    // type and content type agree, as with HTML, SVG, archives, programs and unknown data. A
    // listed type is refused when the content type is neither its own nor the one accepted
    // container: text/plain for CSV and application/zip for the Word document. A macro workbook
    // read as ZIP stays refused, and so does a desktop entry read as text.
    TEST(DownloadOpen, OnlyDocumentsWhoseNameAndContentAgree)
    {
        struct Case {
            const char* name;
            DownloadType type;
            // Whether the file may be offered for opening after its download.
            bool offered;
        } const cases[] = {
            { "PDF", { "application/pdf", "application/pdf", true }, true },
            { "PNG", { "image/png", "image/png", true }, true },
            { "JPEG", { "image/jpeg", "image/jpeg", true }, true },
            { "plain text", { "text/plain", "text/plain", true }, true },
            { "CSV, content read as text", { "text/csv", "text/plain", true }, true },
            { "spreadsheet",
                { "application/vnd.oasis.opendocument.spreadsheet", "application/vnd.oasis.opendocument.spreadsheet",
                    true },
                true },
            { "Word document, content read as ZIP",
                { "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/zip", true },
                true },
            { "Excel sheet", { "application/vnd.ms-excel", "application/vnd.ms-excel", true }, true },
            { "a program named as a PDF", { "application/pdf", "application/x-executable", false }, false },
            { "a script named as text", { "text/plain", "application/x-shellscript", false }, false },
            { "a program", { "application/x-executable", "application/x-executable", true }, false },
            { "a shell script", { "application/x-shellscript", "application/x-shellscript", true }, false },
            { "a desktop entry", { "application/x-desktop", "text/plain", true }, false },
            { "a web page", { "text/html", "text/html", true }, false },
            { "an SVG image, which runs scripts", { "image/svg+xml", "image/svg+xml", true }, false },
            { "a macro workbook", { "application/vnd.ms-excel.sheet.macroEnabled.12", "application/zip", true },
                false },
            { "an archive", { "application/zip", "application/zip", true }, false },
            { "a Debian package",
                { "application/vnd.debian.binary-package", "application/vnd.debian.binary-package", true }, false },
            { "an unknown type", { "application/octet-stream", "application/octet-stream", true }, false },
            { "content not recognised, named as CSV", { "text/csv", "application/octet-stream", true }, false },
            { "an empty file named as PDF", { "application/pdf", "application/x-zerosize", false }, false },
        };
        for (auto const& c : cases)
            EXPECT_EQ(may_open_download(c.type), c.offered) << c.name;
    }

    // progress_text uses decimal units (1000 per step), one decimal with a comma, no grouping, and
    // GB as the largest unit, so 5e12 bytes shows as 5000,0 GB. Below 1000 bytes the count is
    // whole, with "Byte" only for 1. Rounding can move a size into the next unit: 999'960 bytes
    // would be 1000,0 kB and shows as 1,0 MB. Total and percent appear only when the total is
    // above zero and not below the received size; 3,4 of 20 MB gives 17 %.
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
