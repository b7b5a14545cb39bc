/*
 * Checks that closures posted to a ManualMainQueue run in posting order on the thread that calls
 * runUntil() or drain().
 */
#include "support/manual_main_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace rede {
namespace {

TEST(ManualMainQueue, RunsWorkFromOtherThreadsOnTheWaitingThreadInOrder) {
    test::ManualMainQueue main;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::jthread poster([&] {
        for (int i = 0; i < 3; ++i) {
            main.post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    // The closures run inside this call, on this thread, so the two vectors need no lock.
    EXPECT_TRUE(main.runUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ManualMainQueue, ReportsADeliveryThatNeverCame) {
    test::ManualMainQueue main;
    // The condition cannot come true, so the wait ends with false after its 20 ms.
    EXPECT_FALSE(main.runUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(ManualMainQueue, DrainRunsWhatTheWorkItselfPosts) {
    test::ManualMainQueue main;
    int ran = 0;
    main.post([&] {
        ++ran;
        main.post([&] { ++ran; });
    });
    EXPECT_EQ(main.pending(), 1u);
    // The count covers both closures: the one pending and the one posted while it ran.
    EXPECT_EQ(main.drain(), 2u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(main.pending(), 0u);
}

} // namespace
} // namespace rede
