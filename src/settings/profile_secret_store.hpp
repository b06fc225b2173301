// A secret store kept in one file of a private profile directory. Automation
// runs (WebDriver) use it instead of the desktop's secret store, so a test
// session neither reads nor writes the user's real secrets; the offline key
// command gives the same texts and the same key form either way.
#pragma once

#include "app/platform.hpp"

#include <filesystem>

namespace kv {

class ProfileSecretStore final : public SecretStore {
public:
    // `file` lies in a directory only this user can read; it is created on
    // the first stored secret, written atomically with mode 0600.
    explicit ProfileSecretStore(std::filesystem::path file);

    Result<SecretEntry> open_entry(
        const std::string& service, const std::string& user, const std::optional<std::string>& target) override;
    Result<std::optional<std::string>> get_secret(const SecretEntry& entry) override;
    Result<void> set_secret(const SecretEntry& entry, const std::string& secret) override;

private:
    std::filesystem::path m_file;
};

} // namespace kv
