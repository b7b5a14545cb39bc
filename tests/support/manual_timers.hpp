/*
 * Holds scheduled callbacks in a map that the scheduler shares with the handles it returns;
 * destroying a handle erases its entry, which is what cancels a timer.
 */
#pragma once

#include "kit/platform/timer_scheduler.hpp"

#include <functional>
#include <map>
#include <memory>

namespace rede::test {

// Repeating timers that fire only when the test fires them.
class ManualTimers final : public TimerScheduler {
public:
    struct Timer {
        double interval = 0;
        std::function<void()> fire;
    };

    std::unique_ptr<RepeatingTimer> scheduleRepeating(double interval, std::function<void()> fire) override {
        const int key = next_++;
        timers_->emplace(key, Timer{interval, std::move(fire)});
        return std::make_unique<Handle>(timers_, key);
    }

    // Fires every live timer once.
    void fireAll() {
        // Works on a copy because a callback may schedule or cancel timers. The lookup skips one
        // cancelled earlier in the round, and one added meanwhile waits for the next call.
        auto copy = *timers_;
        for (auto& [key, timer] : copy) {
            if (timers_->contains(key)) timer.fire();
        }
    }
    std::size_t live() const { return timers_->size(); }
    const std::map<int, Timer>& timers() const { return *timers_; }

private:
    using Timers = std::map<int, Timer>;
    struct Handle final : RepeatingTimer {
        Handle(std::shared_ptr<Timers> timers, int key) : timers(std::move(timers)), key(key) {}
        ~Handle() override { timers->erase(key); }
        // Shared, so a handle that outlives the scheduler still has a map to erase from.
        std::shared_ptr<Timers> timers;
        int key;
    };

    std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
    int next_ = 0;
};

} // namespace rede::test
