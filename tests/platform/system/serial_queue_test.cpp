#include "kit/platform/serial_queue.hpp"

#include "support/process_census.hpp"
#include "support/thread_activity.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rede {
namespace {

using test::eventually;
using test::isSleeping;
using test::voluntarySwitches;

// A gate the queue waits at until the test opens it. Closures hold the
// waiting end by value, so it outlives the test's scope.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> waitable = opened.get_future().share();
    void open() { opened.set_value(); }
};

TEST(SerialQueue, RunsClosuresOneAtATimeInPostingOrder) {
    SerialQueue queue("order");
    constexpr int posters = 4;
    constexpr int perPoster = 500;
    std::vector<std::vector<int>> seen(posters);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < posters; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < perPoster; ++i) {
                    queue.async([&, p, i] {
                        if (running.fetch_add(1) != 0) overlapped = true;
                        seen[p].push_back(i); // unsynchronised: only safe if serial
                        running.fetch_sub(1);
                    });
                }
            });
        }
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    for (int p = 0; p < posters; ++p) {
        ASSERT_EQ(seen[p].size(), std::size_t{perPoster});
        for (int i = 0; i < perPoster; ++i) ASSERT_EQ(seen[p][i], i);
    }
}

TEST(SerialQueue, SyncRunsOnTheQueueAndHandsBackValuesAndExceptions) {
    SerialQueue queue("sync");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_EQ(queue.sync([] { return std::string("value"); }), "value");
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);

    // Work posted before a sync has run by the time it returns.
    int ran = 0;
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    queue.sync([] {});
    EXPECT_EQ(ran, 10);

    // Another queue may wait for this one.
    SerialQueue other("other");
    EXPECT_EQ(other.sync([&] { return queue.sync([] { return 7; }); }), 7);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnQueueAbortsWithAClearMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("dod.evuv.orazava-rezezi");
            queue.sync([&] { queue.sync([] {}); });
        },
        "dod.evuv.orazava-rezezi.*sync\\(\\) called from the queue's own thread");
}

TEST(SerialQueue, TimersFireInDeadlineOrderOnTheQueue) {
    SerialQueue queue("timers");
    std::mutex mutex;
    std::vector<int> fired;
    std::atomic<bool> allOnQueue{true};
    for (const auto& [delay, tag] : {std::pair{0.03, 3}, {0.01, 1}, {0.02, 2}, {0.0, 0}}) {
        queue.after(delay, [&, tag = tag] {
            if (!queue.isCurrent()) allOnQueue = false;
            std::lock_guard lock(mutex);
            fired.push_back(tag);
        });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return fired.size() == 4;
    }));
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(allOnQueue);
}

TEST(SerialQueue, ACancelledTimerNeverRuns) {
    SerialQueue queue("cancel");
    std::atomic<int> cancelledRuns{0};
    std::atomic<bool> sentinel{false};

    // Cancelled from another thread before its deadline.
    auto early = queue.after(0.01, [&] { ++cancelledRuns; });
    early.cancel();
    // Cancelled on the queue by a timer due at the same moment: already due
    // is not yet started.
    SerialQueue::Timer second;
    queue.sync([&] {
        queue.after(0.02, [&] { second.cancel(); });
        second = queue.after(0.02, [&] { ++cancelledRuns; });
    });
    queue.after(0.05, [&] { sentinel = true; });

    ASSERT_TRUE(eventually([&] { return sentinel.load(); }));
    EXPECT_EQ(cancelledRuns, 0);
}

TEST(SerialQueue, DestructionRunsPostedWorkAndDropsTimers) {
    std::atomic<int> ran{0};
    auto timerCapture = std::make_shared<int>(0);
    std::weak_ptr<int> timerAlive = timerCapture;
    bool timerRan = false;
    {
        SerialQueue queue("teardown");
        Gate gate;
        queue.async([waitable = gate.waitable] { waitable.wait(); });
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
        queue.after(3600, [&, capture = std::move(timerCapture)] { timerRan = true; });
        gate.open();
    }
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(timerRan);
    EXPECT_TRUE(timerAlive.expired());
}

// An owner whose last reference goes away on its own queue, as when a
// closure holding it weakly locked it just as everyone else let go.
struct Owner {
    SerialQueue queue{"owner"};
};

TEST(SerialQueue, LastReferenceDroppedOnItsOwnQueueNeitherJoinsItselfNorLosesWork) {
    const auto threadsBefore = test::threadCount();
    std::atomic<bool> laterWorkRan{false};
    Gate ownerReleased;
    {
        auto owner = std::make_shared<Owner>();
        owner->queue.async([keep = owner, waitable = ownerReleased.waitable]() mutable {
            waitable.wait();
            keep.reset(); // ~Owner, and so ~SerialQueue, right here on the queue
        });
        owner->queue.async([&] { laterWorkRan = true; });
        owner.reset();
        ownerReleased.open();
    }
    EXPECT_TRUE(eventually([&] { return laterWorkRan && test::threadCount() == threadsBefore; }));
}

TEST(SerialQueue, WatchesCallBackWhileReadableAndNotAfterReset) {
    SerialQueue queue("watch");
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{true};
    auto watch = queue.watchReadable(fd, [&] {
        if (!queue.isCurrent()) onQueue = false;
        std::uint64_t value;
        ASSERT_EQ(::read(fd, &value, sizeof value), ssize_t{sizeof value});
        ++calls;
    });
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t{sizeof one});
    ASSERT_TRUE(eventually([&] { return calls == 1; }));

    watch.reset(); // off the queue
    const int callsAtReset = calls;
    ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t{sizeof one});
    queue.sync([] {});
    queue.sync([] {});
    EXPECT_EQ(calls, callsAtReset);
    EXPECT_TRUE(onQueue);
    ::close(fd);
}

TEST(SerialQueue, AnIdleQueueSleepsUntilWoken) {
    SerialQueue queue("idle");
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto watch = queue.watchReadable(fd, [] {});
    std::atomic<bool> timerRan{false};
    queue.after(0.001, [&] { timerRan = true; }); // a spent timer leaves no timeout behind
    const pid_t thread = queue.sync([] { return ::gettid(); });
    ASSERT_TRUE(eventually([&] { return timerRan.load(); }));
    ASSERT_TRUE(eventually([&] { return isSleeping(thread); }));

    const long before = voluntarySwitches(thread);
    ASSERT_GE(before, 0);
    // Absence of wake-ups can only be observed over some stretch of time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(voluntarySwitches(thread), before);
    watch.reset();
    ::close(fd);
}

TEST(SerialQueue, LeavesNoDescriptorsOrThreadsBehind) {
    const auto descriptorsBefore = test::openDescriptorCount();
    const auto threadsBefore = test::threadCount();
    for (int i = 0; i < 5; ++i) {
        SerialQueue queue("census");
        queue.after(10, [] {});
        queue.sync([] {});
    }
    EXPECT_EQ(test::openDescriptorCount(), descriptorsBefore);
    // A joined thread may still be listed until the kernel has reaped it.
    EXPECT_TRUE(eventually([&] { return test::threadCount() == threadsBefore; }));
}

// Nothing waits for an async closure, so an exception escaping it must not
// vanish: the process ends, with the exception's text on standard error.
TEST(SerialQueueDeathTest, AnExceptionEscapingAnAsyncClosureEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("dod.evuv.test-throwing");
            queue.async([] { throw std::runtime_error("escaped from the queue"); });
        },
        "escaped from the queue");
}

} // namespace
} // namespace rede
