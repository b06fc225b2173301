// A temporary home directory for tests that work on real files: HOME points
// into it and the XDG variables are cleared; everything the test changed in
// the environment is restored and the directory removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kv::fake {

class TempHome {
public:
    TempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvops-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        home = root / "home";
        std::filesystem::create_directories(home);
        set("HOME", home.string());
        for (const char* name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPIMAGE" })
            set(name, std::nullopt);
    }
    ~TempHome()
    {
        for (auto const& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Sets or (nullopt) removes an environment variable until the end of the test.
    void set(const std::string& name, std::optional<std::string> value)
    {
        if (!m_saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::filesystem::path root;
    std::filesystem::path home;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace kv::fake
