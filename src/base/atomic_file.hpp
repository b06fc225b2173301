// Writing files so that a crash or a full disk never leaves a half-written
// one: a temporary file in the same directory, flushed, then renamed over.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kv {

// Creates missing parent directories; errors carry the system's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

} // namespace kv
