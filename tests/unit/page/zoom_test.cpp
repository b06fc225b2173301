// The zoom steps of Ctrl+Plus, Ctrl+Minus and Ctrl+0.
#include "page/zoom.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kv {
namespace {

// A step goes to the nearest level strictly beyond the current value. A value within a small
// tolerance of a level counts as that level, so 1.0999999 In gives 1.25, not 1.1. The levels stop
// at 0.3 and 3.0, and values outside that range step to the nearest end. Reset always gives 1.0.
TEST(Zoom, StepsWalkTheLevelsAndStopAtTheEnds)
{
    struct Case {
        const char* name;
        double current;
        ZoomStep step;
        double expected;
    } const cases[] = {
        { "in from 100 %", 1.0, ZoomStep::In, 1.1 },
        { "out from 100 %", 1.0, ZoomStep::Out, 0.9 },
        { "in from a rounding error below a level", 1.0999999, ZoomStep::In, 1.25 },
        { "out from a rounding error above a level", 0.9000001, ZoomStep::Out, 0.8 },
        { "in from between two levels", 1.3, ZoomStep::In, 1.5 },
        { "out from between two levels", 1.3, ZoomStep::Out, 1.25 },
        { "in at the top stays", 3.0, ZoomStep::In, 3.0 },
        { "out at the bottom stays", 0.3, ZoomStep::Out, 0.3 },
        { "in from below the range", 0.1, ZoomStep::In, 0.3 },
        { "out from above the range", 5.0, ZoomStep::Out, 3.0 },
        { "reset", 2.5, ZoomStep::Reset, 1.0 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(step_zoom(c.current, c.step), c.expected) << c.name;
}

// valid_zoom keeps any finite value from 0.3 to 3.0, even one off the steps such as 1.33. Values
// outside that range, zero, negatives, NaN and infinity read as 1.0.
TEST(Zoom, StoredLevelsOutsideTheRangeReadAsDefault)
{
    struct Case {
        const char* name;
        double stored;
        double expected;
    } const cases[] = {
        { "a level", 1.5, 1.5 },
        { "off the steps but in range", 1.33, 1.33 },
        { "lowest", 0.3, 0.3 },
        { "too small", 0.1, 1.0 },
        { "too large", 4.0, 1.0 },
        { "zero", 0.0, 1.0 },
        { "negative", -1.0, 1.0 },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), 1.0 },
        { "infinite", std::numeric_limits<double>::infinity(), 1.0 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(valid_zoom(c.stored), c.expected) << c.name;
}

} // namespace
} // namespace kv
