// The follow-up on focus: when the main window gains the focus shortly after
// a desktop notification, it goes to the notification's target, once.
#pragma once

#include "app/app.hpp"

#include <chrono>

namespace kv {

// A target is followed only when the focus comes less than this many whole
// seconds after the notification.
inline constexpr std::chrono::seconds notification_follow_up_window { 120 };

// Main-loop thread, on every focus gain of the main window. Loads the
// recorded target when it is fresh and the window was not already in front
// at notification time; always ends the notification's follow-up time.
void follow_up_on_focus(App& app);

// Main-loop thread, before a deep link is loaded: the link the user chose
// wins, so the focus its bring-forward causes must not replace it with the
// target of an earlier notification. Ends the notification's follow-up time.
void end_notification_follow_up(App& app);

} // namespace kv
