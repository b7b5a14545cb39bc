#include "kit/platform/sequence_checker.hpp"
#include "kit/platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace rede {
namespace {

TEST(WorkerPool, SizeLeavesACoreAndIsCapped) {
    struct Case {
        unsigned hardware;
        std::size_t cap;
        std::size_t size;
    };
    for (const auto& c :
         std::vector<Case>{{0, 8, 1}, {1, 8, 1}, {2, 8, 1}, {8, 8, 7}, {9, 8, 8}, {64, 8, 8}, {4, 0, 1}}) {
        EXPECT_EQ(WorkerPool::sizeFor(c.hardware, c.cap), c.size) << c.hardware << " cap " << c.cap;
    }
}

// Holds every closure that calls wait() until release().
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
    void wait() {
        std::unique_lock guard(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    bool waitForWaiting(int n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(WorkerPool, RunsNoMoreAtOnceThanItsSizeAndHeaviestFirst) {
    Gate gate;
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> done = 0;
    {
        WorkerPool pool(1);
        pool.post([&] { gate.wait(); });
        pool.post([&] { gate.wait(); }); // a second must wait for the one thread
        ASSERT_TRUE(gate.waitForWaiting(1));
        auto note = [&](int name) {
            return [&, name] {
                std::lock_guard guard(lock);
                order.push_back(name);
                ++done;
            };
        };
        pool.post(note(1), 1);
        pool.post(note(5), 5);
        // A batch takes its place by weight, and after what came before among equals.
        std::vector<WorkerPool::Job> batch;
        for (const auto& [weight, name] : std::vector<std::pair<std::uint64_t, int>>{{3, 3}, {5, 6}, {7, 7}}) {
            batch.push_back({note(name), weight});
        }
        pool.post(std::move(batch));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(gate.waiting, 1);
        gate.release();
        while (done < 5) std::this_thread::yield();
        // The second gate closure weighs least and so runs last: wait for it
        // before the pool goes, which would drop it were it not yet started.
        ASSERT_TRUE(gate.waitForWaiting(2));
    }
    EXPECT_EQ(gate.waiting, 2);
    EXPECT_EQ(order, (std::vector<int>{7, 5, 6, 3, 1}));
}

TEST(WorkerPool, ABatchWakesAsManySleepingThreadsAsItHasJobs) {
    Gate gate;
    WorkerPool pool(3);
    std::atomic<bool> warmed = false;
    pool.post([&] { warmed = true; });
    while (!warmed) std::this_thread::yield();
    // All three threads are started and, their work done, go to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const std::size_t jobs : {std::size_t{2}, std::size_t{3}}) {
        std::vector<WorkerPool::Job> batch;
        for (std::size_t i = 0; i < jobs; ++i) batch.push_back({[&] { gate.wait(); }});
        pool.post(std::move(batch));
    }
    // Three run at once; the other two wait for a free thread.
    EXPECT_TRUE(gate.waitForWaiting(3));
    gate.release();
    EXPECT_TRUE(gate.waitForWaiting(5));
}

TEST(WorkerPool, DestructionDropsWorkNotStarted) {
    Gate gate;
    std::atomic<int> ran = 0;
    auto counted = std::make_shared<int>(0);
    {
        WorkerPool pool(1);
        pool.post([&] { gate.wait(); });
        ASSERT_TRUE(gate.waitForWaiting(1));
        pool.post([&ran, counted] { ++ran; });
        EXPECT_EQ(counted.use_count(), 2);
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.release();
        });
        // The destructor waits for the running closure and destroys the other unrun.
        opener.detach();
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(counted.use_count(), 1);
}

TEST(WorkerPool, AWorkerThatRunsOutOfWorkCallsOnIdleOnItsOwnThread) {
    thread_local int cached = 0; // what work leaves behind on a worker
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> seenByIdle;
    WorkerPool pool(1);
    pool.setOnIdle([&] {
        std::lock_guard guard(lock);
        seenByIdle.push_back(cached);
        cached = 0;
        changed.notify_all();
    });
    pool.post([] { cached = 8; });
    pool.post([] { cached = 8; });
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return !seenByIdle.empty() && seenByIdle.back() == 8; }));
}

#ifdef REDE_SEQUENCE_CHECKED
// The workers read onIdle unlocked: setting it once they run would race them.
TEST(WorkerPoolDeathTest, OnIdleIsSetBeforeTheFirstPost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WorkerPool pool(1);
            pool.post([] {});
            pool.setOnIdle([] {});
        },
        "after the first post");
}
#endif

} // namespace
} // namespace rede
