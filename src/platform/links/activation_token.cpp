// Activation tokens handed between starts and to the window.
#include "platform/links/activation_token.hpp"

#include <cstdlib>
#include <utility>

namespace kv::platform {

void ActivationTokens::offer(const std::string& token)
{
    // An empty token is dropped so it cannot replace a stored one.
    if (token.empty())
        return;
    std::lock_guard lock(m_mutex);
    m_token = token;
}

std::optional<std::string> ActivationTokens::take()
{
    std::lock_guard lock(m_mutex);
    // The stored token is cleared as it is returned, so each token is handed out once.
    return std::exchange(m_token, std::nullopt);
}

std::string activation_token_from_environment()
{
    // XDG_ACTIVATION_TOKEN wins over DESKTOP_STARTUP_ID; a set but empty variable counts as
    // missing.
    for (const char* name : { "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" }) {
        if (const char* value = std::getenv(name); value && *value)
            return value;
    }
    return {};
}

} // namespace kv::platform
