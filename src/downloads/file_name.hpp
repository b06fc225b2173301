// The name a download gets in the download folder: the server's suggestion
// made safe to use as one file name, and the numbered names that keep an
// existing file untouched.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The longest file name most Linux file systems take, in bytes.
inline constexpr size_t max_file_name_bytes = 255;
inline constexpr std::string_view fallback_download_name = "download";

// The suggestion as one harmless file name: "/" and "\" become "_", control
// characters and bytes that are not UTF-8 become "_", surrounding blanks and
// leading dots go, at most 255 bytes (cut on a character boundary, the
// extension kept); never empty.
std::string safe_download_name(std::string_view suggested);

// "report.csv" for 0, "report (1).csv" for 1 and so on, still at most 255 bytes.
std::string numbered_download_name(std::string_view safe_name, unsigned number);

} // namespace kv
