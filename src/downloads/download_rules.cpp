// Download permission and texts.
#include "downloads/download_rules.hpp"

#include "page/navigation_policy.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kv {
namespace {

    // Only the exact schemes "https" and "http" count, so blob:, data: and file: addresses fail
    // here.
    bool is_http(const url::Url& url)
    {
        return url.scheme() == "https" || url.scheme() == "http";
    }

} // namespace

// The page must parse, use http(s) and stay in the app. A blob: request is then judged by its
// maker's origin alone, with no referrer check. Any other request must also be in-app http(s), and
// its referrer's origin must equal the page's origin.
bool download_allowed(
    std::string_view page_url, std::string_view request_url, std::string_view referrer, std::string_view portal_host)
{
    auto page = url::Url::parse(page_url);
    auto request = url::Url::parse(request_url);
    if (!page || !request || !is_http(*page) || classify_navigation(*page, portal_host) != NavigationVerdict::InApp)
        return false;
    if (request->scheme() == "blob") {
        // blob:<origin of its maker>/<id>
        auto maker = url::Url::parse(request->pathname());
        return maker && maker->origin() == page->origin();
    }
    if (!is_http(*request) || classify_navigation(*request, portal_host) != NavigationVerdict::InApp)
        return false;
    auto asker = url::Url::parse(referrer);
    return asker && asker->origin() == page->origin();
}

bool may_open_download(const DownloadType& type)
{
    static constexpr std::array<std::string_view, 18> documents {
        "application/pdf",
        "image/png",
        "image/jpeg",
        "image/gif",
        "image/webp",
        "image/bmp",
        "image/tiff",
        "text/plain",
        "text/csv",
        "application/vnd.oasis.opendocument.text",
        "application/vnd.oasis.opendocument.spreadsheet",
        "application/vnd.oasis.opendocument.presentation",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
        "application/msword",
        "application/vnd.ms-excel",
        "application/vnd.ms-powerpoint",
    };
    // Content the database does not recognise says nothing: every type
    // derives from a byte stream.
    if (type.by_content.empty() || type.by_content == "application/octet-stream")
        return false;
    // by_name must match a list entry exactly. A CSV file whose content reads as text/plain with
    // content_fits_name set is allowed, while text/html is refused.
    return type.content_fits_name && std::find(documents.begin(), documents.end(), type.by_name) != documents.end();
}

// Saving, and any value outside the enum, falls through to "Speichern fehlgeschlagen".
std::string failure_text(DownloadFailure failure)
{
    switch (failure) {
    case DownloadFailure::Cancelled:
        return "Abgebrochen";
    case DownloadFailure::Connection:
        return "Verbindung unterbrochen";
    case DownloadFailure::DiskFull:
        return "Kein Platz mehr im Download-Ordner";
    case DownloadFailure::TooMany:
        // With max_parallel_downloads at 4, this reads "… Es laufen schon 4 Downloads".
        return "Nicht gestartet: Es laufen schon " + std::to_string(max_parallel_downloads) + " Downloads";
    case DownloadFailure::Saving:
        break;
    }
    return "Speichern fehlgeschlagen";
}

std::string size_text(uint64_t bytes)
{
    static constexpr std::array<const char*, 3> units { "kB", "MB", "GB" };
    // Below 1000 the exact count is shown, with the singular only for 1: "1 Byte", "999 Bytes".
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " Byte" : " Bytes");
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // A value that %.1f would round to "1000.0" moves to the next unit instead: 999960 bytes is
    // 999.96 kB, which becomes 0.99996 MB and prints as "1,0 MB". GB is the last unit, so 5e12
    // bytes prints as "5000,0 GB".
    while (value >= 999.95 && unit + 1 < units.size()) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    std::string result = text;
    // The format yields at most one dot, and it becomes the German decimal comma.
    if (auto dot = result.find('.'); dot != std::string::npos)
        result[dot] = ',';
    return result;
}

std::string progress_text(uint64_t received, std::optional<uint64_t> total)
{
    // An unknown total, a zero total (which would divide by zero) or a received count beyond the
    // total shows only the received size.
    if (!total || *total == 0 || received > *total)
        return size_text(received);
    // The percentage is truncated toward zero: 3400000 of 20000000 bytes gives 340000000 /
    // 20000000 = 17.
    auto percent = static_cast<unsigned>(received * 100 / *total);
    return size_text(received) + " von " + size_text(*total) + " · " + std::to_string(percent) + " %";
}

} // namespace kv
