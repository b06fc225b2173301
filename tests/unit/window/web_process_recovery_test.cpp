// Reload delays after web process deaths: immediate first, growing and capped
// while deaths follow each other, back to immediate after a calm period.
#include "window/web_process_recovery.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

struct RecoveryCase {
    const char* name;
    std::vector<std::chrono::milliseconds> deaths; // times since start
    std::vector<std::chrono::milliseconds> delays;
};

const RecoveryCase recovery_cases[] = {
    { "first death reloads at once", { 5s }, { 0ms } },
    { "repeated deaths double the delay", { 0s, 1s, 3s, 6s, 11s }, { 0ms, 1000ms, 2000ms, 4000ms, 8000ms } },
    { "the delay stops at the cap",
        { 0s, 1s, 3s, 7s, 15s, 31s, 63s, 93s, 123s },
        { 0ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms } },
    { "a calm period starts over", { 0s, 1s, 61s, 62s }, { 0ms, 1000ms, 0ms, 1000ms } },
    { "just short of the calm period still counts", { 0s, 1s, 60999ms }, { 0ms, 1000ms, 2000ms } },
};

TEST(WebProcessRecovery, DelaysFollowTheDeaths)
{
    const auto start = std::chrono::steady_clock::time_point {} + 1000h;
    for (const auto& c : recovery_cases) {
        WebProcessRecovery recovery;
        std::vector<std::chrono::milliseconds> delays;
        for (auto death : c.deaths)
            delays.push_back(recovery.delay_after_death(start + death));
        EXPECT_EQ(delays, c.delays) << c.name;
    }
}

} // namespace
} // namespace kv
