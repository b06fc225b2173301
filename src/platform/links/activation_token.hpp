// Activation tokens (xdg-activation on Wayland, startup ids on X11): a
// desktop lets a program raise its window only with a token from the
// launcher or the notification server. A later start hands its token over
// with its arguments; the next bring-forward presents the window with it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kv::platform {

class ActivationTokens {
public:
    // Any thread: keeps the newest token; an empty text is no token.
    void offer(const std::string& token);
    // Main-loop thread: the newest token, once.
    std::optional<std::string> take();

private:
    std::mutex m_mutex;
    std::optional<std::string> m_token;
};

// This start's own token from the environment (XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID). Read it before GTK starts: GTK takes it out.
std::string activation_token_from_environment();

} // namespace kv::platform
