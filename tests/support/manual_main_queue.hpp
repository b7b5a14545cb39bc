#pragma once

#include "kit/platform/main_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace rede::test {

// A main queue whose work runs only when the test runs it, on the test's
// thread, which thereby plays the main thread. post() is safe from any thread.
class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue() = default;
    ManualMainQueue(const ManualMainQueue&) = delete;
    ManualMainQueue& operator=(const ManualMainQueue&) = delete;

    // A test may learn by other means that a detached poster is done (its
    // thread gone); taking the lock orders that poster's writes before the
    // queue is destroyed.
    ~ManualMainQueue() override { std::lock_guard lock(mutex_); }

    void post(std::function<void()> work) override {
        // Signals under the lock: once a waiter sees the work it may end the
        // test and destroy this queue while a detached poster is still here.
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        arrived_.notify_all();
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return work_.size();
    }

    // Runs what is queued, and what that posts, until nothing is left.
    std::size_t drain() {
        std::size_t ran = 0;
        while (runOne()) ++ran;
        return ran;
    }

    // Runs work as it arrives until `done()` holds. False when `timeout`
    // passed first: the awaited delivery never came.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (done()) return true;
            {
                std::unique_lock lock(mutex_);
                if (!arrived_.wait_until(lock, deadline, [this] { return !work_.empty(); })) return done();
            }
            runOne();
        }
    }

private:
    bool runOne() {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) return false;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
        return true;
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> work_;
};

} // namespace rede::test
