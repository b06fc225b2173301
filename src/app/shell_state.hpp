// Shell: the one shared record of the program's own state besides the update
// state. Only `tray` and `notification_target` change, each behind its own lock;
// no code holds both locks at once.
#pragma once

#include "base/guarded.hpp"
#include "app/platform.hpp"
#include "url/url.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace kv {

// Handles of the tray menu items that other code changes later.
struct TrayHandles {
    std::shared_ptr<TrayItem> status;
    std::shared_ptr<TrayItem> keep;
    std::shared_ptr<TrayItem> autostart;
    std::shared_ptr<TrayItem> update; // null when the policy switches updates off
};

struct NotificationTarget {
    std::optional<url::Url> url;
    std::optional<std::chrono::steady_clock::time_point> posted_at;
    bool window_was_active = false;
};

struct Shell {
    explicit Shell(url::Url portal_origin)
        : origin(std::move(portal_origin))
    {
    }

    const url::Url origin;
    Guarded<std::optional<TrayHandles>> tray;
    Guarded<NotificationTarget> notification_target;
};

} // namespace kv
