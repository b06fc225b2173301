// When the bar about a page that does not answer shows and goes.
#include "window/unresponsive_page.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Tests UnresponsivePage by replaying scripted steps against a fixed time base. NotAnswering
// starts a silence, Answering ends it, Wait hides the bar, and Look records bar_shown, and the
// recorded Looks must equal the case's list. The cases show that the bar appears once a silence
// lasts ten seconds, that a repeated report keeps the first start, that an answer hides the bar,
// and that Wait hides it until ten seconds after the wait.
struct Step {
    enum Kind { NotAnswering, Answering, Wait, Look } kind;
    std::chrono::milliseconds at;
};

struct BarCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> shown; // at each Look
};

const BarCase bar_cases[] = {
    { "not yet after nine seconds", { { Step::NotAnswering, 0s }, { Step::Look, 9999ms } }, { false } },
    { "shown after ten seconds", { { Step::NotAnswering, 0s }, { Step::Look, 10s }, { Step::Look, 60s } },
        { true, true } },
    { "a repeated report does not start over",
        { { Step::NotAnswering, 0s }, { Step::NotAnswering, 5s }, { Step::Look, 10s } }, { true } },
    { "gone once the process answers",
        { { Step::NotAnswering, 0s }, { Step::Look, 10s }, { Step::Answering, 11s }, { Step::Look, 30s } },
        { true, false } },
    { "waiting hides it for another ten seconds",
        { { Step::NotAnswering, 0s }, { Step::Wait, 12s }, { Step::Look, 21999ms }, { Step::Look, 22s } },
        { false, true } },
    { "waiting on an answering page starts nothing", { { Step::Wait, 0s }, { Step::Look, 60s } }, { false } },
    { "a new silence counts from its own start",
        { { Step::NotAnswering, 0s }, { Step::Answering, 8s }, { Step::NotAnswering, 9s }, { Step::Look, 18s },
            { Step::Look, 19s } },
        { false, true } },
};

TEST(UnresponsivePage, BarFollowsTheProcessAndTheUser)
{
    // Every step time is an offset from this fixed point, so results never depend on the real
    // clock.
    const auto start = std::chrono::steady_clock::time_point {} + 1000h;
    for (auto const& c : bar_cases) {
        UnresponsivePage page;
        std::vector<bool> shown;
        for (auto const& step : c.steps) {
            switch (step.kind) {
            case Step::NotAnswering:
                page.not_answering(start + step.at);
                break;
            case Step::Answering:
                // Answering takes no time, so the step's at value is not used for it.
                page.answering();
                break;
            case Step::Wait:
                page.wait(start + step.at);
                break;
            case Step::Look:
                shown.push_back(page.bar_shown(start + step.at));
                break;
            }
        }
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

} // namespace
} // namespace kv
