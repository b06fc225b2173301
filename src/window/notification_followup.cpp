// The follow-up on focus after a desktop notification.
#include "window/notification_followup.hpp"

#include "window/main_window.hpp"
#include "app/shell_state.hpp"

namespace kv {

void follow_up_on_focus(App& app)
{
    Shell* shell = app.state_of<Shell>();
    if (!shell)
        return;
    shell->notification_target.with([&](NotificationTarget& target) {
        if (target.posted_at && !target.window_was_active && target.url) {
            auto elapsed = app.clock().monotonic_now() - *target.posted_at;
            // A clock that went backwards counts as no time at all.
            auto seconds = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
            if (seconds < notification_follow_up_window.count()) {
                std::string href = target.url->href();
                target.url.reset();
                // Without the window the target is dropped; a failed load is not reported.
                if (Window* window = app.shell().find_window(main_window_label))
                    (void)window->load_url(href);
            }
        }
        target.posted_at.reset();
    });
}

void end_notification_follow_up(App& app)
{
    if (Shell* shell = app.state_of<Shell>())
        shell->notification_target.with([](NotificationTarget& target) { target.posted_at.reset(); });
}

} // namespace kv
