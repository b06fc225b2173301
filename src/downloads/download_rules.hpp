// Which downloads may start, and the texts the download strip shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A download may start only from a portal page (an address that stays in the
// main window, over http(s)), only for the portal's own content (an in-window
// address over http(s), or a blob: made by the portal), and only when the
// document that asked for it is of the page's own origin: `referrer` is the
// request's Referer, which the engine sets from the asking document (a frame
// of another site names that site; nothing names the page's). A blob: names
// its maker's origin itself. A download that names no asker (a data:
// address, a Referer left out by the page's referrer policy) could come from
// any frame and is refused, as are downloads of the offline page and other
// built-in content.
bool download_allowed(
    std::string_view page_url, std::string_view request_url, std::string_view referrer, std::string_view portal_host);

// How many downloads may run at once; a page that starts more gets a line
// in the strip that says so, and no file.
inline constexpr size_t max_parallel_downloads = 4;

enum class DownloadFailure { Cancelled, Connection, DiskFull, Saving, TooMany };

// What the desktop's type database says of a finished download: its type by
// the file name alone, by its first bytes alone, and whether the content's
// type is the name's or one the name's type derives from (a CSV file's
// content reads as plain text, an office document's as a ZIP archive).
struct DownloadType {
    std::string by_name;
    std::string by_content;
    bool content_fits_name = false;
};

// "Öffnen" is offered only for documents: PDF, images, plain text and CSV,
// office documents, each when name and content agree. Everything else (a
// program, a script, a web page, an archive, a type that cannot be told)
// gets "Im Ordner zeigen" only.
bool may_open_download(const DownloadType& type);

// Why a download left no file, as the user reads it.
std::string failure_text(DownloadFailure failure);

// "512 Bytes", "3,4 kB", "20,0 MB", "1,2 GB" (decimal units, German comma).
std::string size_text(uint64_t bytes);

// "3,4 MB von 20,0 MB · 17 %", or "3,4 MB" while the total is unknown.
std::string progress_text(uint64_t received, std::optional<uint64_t> total);

} // namespace kv
