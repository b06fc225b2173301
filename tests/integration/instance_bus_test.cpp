// The single-instance bus on the private session bus: a later start's call
// still gets its answer when the running copy gives the name up while the
// call's handler is at work, as it does when "--quit" ends the copy from
// inside the call.
#include "platform/links/instance_bus_gdbus.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

const std::string name = "org.korvane.ops.Test.SingleInstance";
const std::string path = "/org/korvane/ops/Test/SingleInstance";

TEST(GdbusInstanceBus, ACallAnsweredWhileTheCopyEndsGetsItsAnswer)
{
    // The answer races the connection's close; rounds give the race its chances.
    for (int round = 0; round < 30; ++round) {
        ActivationTokens first_tokens;
        GdbusInstanceBus first(first_tokens, "");
        std::atomic<bool> called = false;
        auto claimed = first.claim(name, path, [&](const std::vector<std::string>&, const std::string&) {
            called = true;
            // The main thread gives the name up meanwhile.
            std::this_thread::sleep_for(20ms);
        });
        ASSERT_TRUE(claimed) << claimed.error().message;
        ASSERT_EQ(*claimed, ClaimOutcome::Claimed);

        std::optional<Result<ForwardOutcome>> forwarded;
        std::thread later([&] {
            ActivationTokens later_tokens;
            GdbusInstanceBus bus(later_tokens, "");
            forwarded = bus.forward(name, path, { "korvane-ops", "--quit" }, "/");
        });
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!called && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(called) << "round " << round << ": the call never arrived";
        first.release();
        later.join();
        ASSERT_TRUE(forwarded.has_value());
        ASSERT_TRUE(*forwarded) << "round " << round << ": " << forwarded->error().message;
        EXPECT_EQ((*forwarded)->delivery, Delivery::Delivered) << "round " << round << ": " << (*forwarded)->reason;
    }
}

} // namespace
} // namespace kv::platform
