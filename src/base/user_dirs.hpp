// The user's home, data and config directories, from the environment with the user
// database as the fallback for the home directory.
#pragma once

#include <filesystem>
#include <optional>

namespace kv {

// HOME when set and not empty, else the user's entry in the user database;
// nullopt when neither gives a directory.
std::optional<std::filesystem::path> home_directory();

// XDG_DATA_HOME when it is an absolute path, else ".local/share" in the home
// directory; nullopt without a home directory.
std::optional<std::filesystem::path> user_data_directory();

// XDG_CONFIG_HOME when it is an absolute path, else ".config" in the home
// directory; nullopt without a home directory.
std::optional<std::filesystem::path> user_config_directory();

} // namespace kv
