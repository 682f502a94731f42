#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "framework/async_runtime.hpp"

namespace {

using framework::async_runtime::Runtime;

TEST(AsyncRuntime, BlockingTasksDoNotStarveEachOther) {
    // Every task waits for all the others: only a pool that grows past the core count finishes.
    Runtime runtime(64);
    constexpr int kTasks = 32;
    std::latch all_started(kTasks);
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) {
        runtime.spawn([&] {
            all_started.count_down();
            all_started.wait();
            ++done;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < kTasks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done, kTasks);
    EXPECT_LE(runtime.worker_count(), 64u);
}

TEST(AsyncRuntime, PoolStopsGrowingAtItsCap) {
    Runtime runtime(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i) runtime.spawn([&] { ++done; });
    runtime.block_on([] {});
    EXPECT_LE(runtime.worker_count(), 2u);
}

TEST(AsyncRuntime, BlockOnReturnsTheJobsResult) {
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ((*runtime)->block_on([] { return 42; }), 42);
}

TEST(AsyncRuntime, DestructionFinishesQueuedTasks) {
    std::atomic<int> done{0};
    {
        Runtime runtime(1);
        for (int i = 0; i < 5; ++i) runtime.spawn([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++done;
        });
    }
    EXPECT_EQ(done, 5);
}

}  // namespace
