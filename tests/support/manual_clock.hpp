#pragma once

#include "kit/platform/clock.hpp"

#include <mutex>

namespace rede::test {

// Time moves only when the test says so; readable from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double uptime = 1000.0, Date now = Date{700'000'000.0}) : uptime_(uptime), now_(now) {}

    double uptime() const override {
        std::lock_guard lock(mutex_);
        return uptime_;
    }
    Date now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Moves both time bases.
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        uptime_ += seconds;
        now_.sinceReference += seconds;
    }
    void setUptime(double uptime) {
        std::lock_guard lock(mutex_);
        uptime_ = uptime;
    }
    void setNow(Date now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    double uptime_;
    Date now_;
};

} // namespace rede::test
