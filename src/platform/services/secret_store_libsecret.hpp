// The secret store over libsecret: items of the Secret Service on the session
// bus, found by their service, username and target attributes.
#pragma once

#include "app/platform.hpp"

namespace kv::platform {

class LibsecretStore final : public SecretStore {
public:
    Result<SecretEntry> open_entry(const std::string& service, const std::string& user,
                                   const std::optional<std::string>& target) override;
    Result<std::optional<std::string>> get_secret(const SecretEntry& entry) override;
    Result<void> set_secret(const SecretEntry& entry, const std::string& secret) override;
};

} // namespace kv::platform
