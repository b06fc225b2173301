// Which downloads may start, and the texts the download strip shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A download may start only from a portal page (an address that stays in the
// main window, over http(s)) and only for the portal's own content: an
// in-window address over http(s), or a blob: or data: made by that page.
// The offline page and other built-in content start none.
bool download_allowed(std::string_view page_url, std::string_view request_url, std::string_view portal_host);

enum class DownloadFailure { Cancelled, Connection, DiskFull, Saving };

// Why a download left no file, as the user reads it.
std::string failure_text(DownloadFailure failure);

// "512 Bytes", "3,4 kB", "20,0 MB", "1,2 GB" (decimal units, German comma).
std::string size_text(uint64_t bytes);

// "3,4 MB von 20,0 MB · 17 %", or "3,4 MB" while the total is unknown.
std::string progress_text(uint64_t received, std::optional<uint64_t> total);

} // namespace kv
