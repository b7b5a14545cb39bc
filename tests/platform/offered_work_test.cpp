/*
 * Checks which thread runs a piece of offered work, and that it runs once. A pool worker may start
 * it, or the owner does so by calling finish() first; if a worker has begun, finish() waits for
 * it. A pool whose one worker is kept busy forces the owner's path, and a flag set inside the work
 * proves the worker's.
 */
#include "kit/platform/offered_work.hpp"

#include "kit/platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rede {
namespace {

// One worker held busy until released, so offered work cannot start there.
struct BusyPool {
    WorkerPool pool{1};
    std::mutex lock;
    std::condition_variable changed;
    bool busy = false;
    bool released = false;

    BusyPool() {
        pool.post([this] {
            std::unique_lock guard(lock);
            busy = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        });
        // Waiting until the task has started means the worker is known to be occupied when the
        // constructor returns, which the tests rely on.
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return busy; });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    ~BusyPool() { release(); }
};

TEST(OfferedWork, RunsOnTheOwnersThreadWhenNoWorkerHasStartedIt) {
    BusyPool busy;
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    OfferedWork work(busy.pool, [&] {
        ranOn = std::this_thread::get_id();
        ++runs;
    });
    work.finish();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // The worker, once free, finds the work taken.
    busy.release();
    // The worker has been let go, so this work may run on either thread. The count is atomic for
    // that reason, and the thread is not checked again.
    OfferedWork later(busy.pool, [&] { ++runs; });
    later.finish();
    EXPECT_EQ(runs.load(), 2);
}

TEST(OfferedWork, WaitsForAWorkerThatHasStartedIt) {
    WorkerPool pool(1);
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    OfferedWork work(pool, [&] {
        {
            std::lock_guard guard(lock);
            started = true;
        }
        changed.notify_all();
        // The sleep keeps the work unfinished while the owner calls finish(), so a finish() that
        // returned early would find done still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard guard(lock);
        done = true;
    });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return started; }));
    }
    work.finish();
    std::lock_guard guard(lock);
    EXPECT_TRUE(done);
}

TEST(OfferedWork, DestructionAndReassignmentFinishTheWork) {
    BusyPool busy;
    int runs = 0;
    {
        OfferedWork work(busy.pool, [&] { ++runs; });
        // Assigning over unfinished work runs the old work first, which gives 1. The new work then
        // passes to the variable moved, and leaving the scope runs it for 1 + 10 = 11. The worker
        // is held, so both run on this thread and a plain int is enough.
        work = OfferedWork(busy.pool, [&] { runs += 10; });
        EXPECT_EQ(runs, 1);
        OfferedWork moved = std::move(work);
        work.finish(); // moved from: nothing to do
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 11);
    OfferedWork().finish();
}

} // namespace
} // namespace rede
