// The user's settings file (settings.json): the close behaviour, the
// rendering choice, the reload after sleep and the page zoom kept in it. The
// readers give the value in force: the policy file's where it fixes one.
#pragma once

#include "app/app.hpp"

#include <chrono>

namespace kv {

inline constexpr const char* settings_file_name = "settings.json";

// True when the close behaviour in force is "quit"; tray (false) when
// absent, unreadable or anything else. Main-loop thread.
bool read_close_action_quit(App& app);

// Stores "quit" or "tray" under closeAction and saves at once. A failed save
// is returned; the value stays in memory for the rest of the run. Nothing is
// stored when the store cannot be opened. Main-loop thread.
Result<void> write_close_action(App& app, bool quit);

// The "rendering" setting: "software" forces software rendering; "auto"
// (also when absent, unreadable or anything else) leaves it to the program.
enum class RenderingSetting { Auto, Software };
RenderingSetting read_rendering_setting(App& app);

// How long the computer must have slept before the portal is reloaded on
// resume ("reloadAfterSleepMinutes", 10 minutes by default; zero reloads
// after every resume). Any thread.
std::chrono::seconds reload_after_sleep_threshold(App& app);

// The page zoom stored under "zoom" (1.0 is 100 %), or nothing when absent
// or not a number; the caller checks the range. Main-loop thread.
std::optional<double> read_zoom(App& app);

// Stores the page zoom under "zoom" and saves at once; failures are dropped.
// Main-loop thread.
void write_zoom(App& app, double zoom);

} // namespace kv
