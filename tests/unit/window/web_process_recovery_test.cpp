// Reload delays after web process deaths: immediate first, growing and capped
// while deaths follow each other, back to immediate after a calm period; the
// third death within five minutes shows the crashed page instead.
#include "window/web_process_recovery.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

struct RecoveryCase {
    const char* name;
    std::vector<std::chrono::milliseconds> deaths; // times since start
    std::vector<std::string> outcomes; // a reload's delay, or "page"
};

const RecoveryCase recovery_cases[] = {
    { "first death reloads at once", { 5s }, { "0" } },
    { "second death waits a second", { 0s, 1s }, { "0", "1000" } },
    { "third death within five minutes shows the page", { 0s, 1s, 3s }, { "0", "1000", "page" } },
    { "three deaths at exactly five minutes show the page", { 0s, 150s, 300s }, { "0", "0", "page" } },
    { "three deaths over more than five minutes reload", { 0s, 150s, 300001ms }, { "0", "0", "0" } },
    { "the count starts over after the page, the delays go on doubling", { 0s, 1s, 2s, 10s, 20s, 40s },
        { "0", "1000", "page", "4000", "8000", "page" } },
    { "the delay stops at the cap", { 0s, 1s, 3s, 7s, 15s, 31s, 63s, 93s },
        { "0", "1000", "page", "4000", "8000", "page", "30000", "30000" } },
    { "a calm period starts the delays over", { 0s, 60s }, { "0", "0" } },
    { "just short of the calm period still counts", { 0s, 59999ms }, { "0", "1000" } },
    { "a calm period does not forget the deaths", { 0s, 1s, 61s }, { "0", "1000", "page" } },
};

TEST(WebProcessRecovery, DecisionsFollowTheDeaths)
{
    const auto start = std::chrono::steady_clock::time_point {} + 1000h;
    for (const auto& c : recovery_cases) {
        WebProcessRecovery recovery;
        std::vector<std::string> outcomes;
        for (auto death : c.deaths) {
            RecoveryDecision decision = recovery.after_death(start + death);
            outcomes.push_back(
                decision.action == AfterDeath::ShowCrashedPage ? "page" : std::to_string(decision.delay.count()));
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.name;
    }
}

} // namespace
} // namespace kv
