// Page zoom: the steps Ctrl+Plus and Ctrl+Minus walk through, as in a browser.
#include "page/zoom.hpp"

#include <cmath>

namespace kv {
namespace {

// Levels are compared with a margin, as the engine may hand back a level
// that is off by a rounding error.
constexpr double epsilon = 0.001;

} // namespace

double step_zoom(double current, ZoomStep step)
{
    switch (step) {
    case ZoomStep::Reset:
        return default_zoom;
    case ZoomStep::In:
        for (double level : zoom_levels) {
            if (level > current + epsilon)
                return level;
        }
        return zoom_levels.back();
    case ZoomStep::Out:
        for (auto it = zoom_levels.rbegin(); it != zoom_levels.rend(); ++it) {
            if (*it < current - epsilon)
                return *it;
        }
        return zoom_levels.front();
    }
    return default_zoom;
}

double valid_zoom(double level)
{
    if (!std::isfinite(level) || level < zoom_levels.front() - epsilon || level > zoom_levels.back() + epsilon)
        return default_zoom;
    return level;
}

} // namespace kv
