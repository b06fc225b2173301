// Page zoom: the steps Ctrl+Plus and Ctrl+Minus walk through, as in a browser.
#pragma once

#include <array>

namespace kv {

enum class ZoomStep { In, Out, Reset };

inline constexpr std::array<double, 13> zoom_levels { 0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };
inline constexpr double default_zoom = 1.0;

// The next level from `current`, which need not be one of the steps (a value
// set by hand in settings.json); stays at the ends of the range.
double step_zoom(double current, ZoomStep step);

// A stored level if it lies in the range, else the default.
double valid_zoom(double level);

} // namespace kv
