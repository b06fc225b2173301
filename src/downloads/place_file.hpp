// Moving a finished download from its temporary name to its own name in the
// download folder without ever replacing a file that is there.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string_view>

namespace kv {

// Tries `safe_name`, then "name (1).ext", "name (2).ext" ... in `directory`
// and renames `temporary` (in the same directory) to the first free one;
// returns the final path. An existing file is never replaced, even when it
// appears in the meantime. On failure `temporary` is left where it is.
Result<std::filesystem::path> place_download(
    const std::filesystem::path& temporary, const std::filesystem::path& directory, std::string_view safe_name);

} // namespace kv
