/*
 * Eight threads add to one plain counter under the mutex, so a lost increment would leave the
 * total short of 160,000; try_lock is then checked against a held and a released mutex.
 */
#include "kit/platform/adaptive_mutex.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace rede {
namespace {

TEST(AdaptiveMutex, ExcludesEveryOtherHolder) {
    AdaptiveMutex mutex;
    long long total = 0; // plain on purpose: only the mutex keeps the increments whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20'000; ++i) {
                std::lock_guard guard(mutex);
                ++total;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(total, 8 * 20'000);

    std::unique_lock held(mutex);
    // Tried from another thread, since a thread may not try a lock it already holds. The join
    // keeps the mutex held until the attempt is over.
    std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    held.unlock();
    std::thread([&] {
        if (mutex.try_lock()) {
            // Unlocked by the thread that took it, before that thread ends.
            mutex.unlock();
        } else {
            ADD_FAILURE() << "a released mutex could not be taken";
        }
    }).join();
}

} // namespace
} // namespace rede
