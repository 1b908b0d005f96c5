// The gate: close() refuses new passes and waits for those inside; drain()
// waits for the passes begun before it only. Both block (no polling) until
// the last pass ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "gate.h"

namespace lxfb {
namespace {

using namespace std::chrono_literals;

TEST(GateTest, CloseRefusesNewPassesAndWaitsForThoseInside) {
    Gate gate;
    gate.open();
    std::promise<void> inside, leave;
    std::thread user([&] {
        Gate::Pass pass(gate);
        EXPECT_TRUE(pass);
        inside.set_value();
        leave.get_future().wait();
    });
    inside.get_future().wait();
    auto closed = std::async(std::launch::async, [&] { gate.close(); });
    EXPECT_EQ(std::future_status::timeout, closed.wait_for(20ms))
        << "close() did not wait for the pass inside";
    leave.set_value();
    closed.get();
    user.join();
    Gate::Pass late(gate);
    EXPECT_FALSE(late);
}

TEST(GateTest, DrainWaitsForEarlierPassesOnly) {
    Gate gate(true);
    std::optional<Gate::Pass> earlier;
    earlier.emplace(gate);
    std::promise<void> drainStarted;
    auto drained = std::async(std::launch::async, [&] {
        drainStarted.set_value();
        gate.drain();
    });
    drainStarted.get_future().wait();
    // A pass begun while drain() waits, held until the end: never waited for.
    std::thread later([&] {
        while (drained.wait_for(0s) != std::future_status::ready) {
            Gate::Pass pass(gate);
            EXPECT_TRUE(pass);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(std::future_status::timeout, drained.wait_for(20ms));
    earlier.reset();
    EXPECT_EQ(std::future_status::ready, drained.wait_for(10s))
        << "drain() waits for passes begun after it";
    later.join();
}

}  // namespace
}  // namespace lxfb
