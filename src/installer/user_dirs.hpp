// The directories the updater works in, from the environment.
#pragma once

#include <string>

namespace kv::installer {

// XDG_CACHE_HOME when it is an absolute path, else ".cache" in HOME.
std::string user_cache_dir();
// TMPDIR when set, else "/tmp".
std::string system_temp_dir();
// <user cache dir>/org.korvane.ops/updates: downloads wait here until installed.
std::string update_download_dir();

} // namespace kv::installer
