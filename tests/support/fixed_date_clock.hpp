#pragma once

#include "kit/platform/clock.hpp"

#include <atomic>
#include <chrono>

namespace rede::test {

// Real uptime, so event batching and queue timers run as in the application,
// with a wall date that moves only when the test says so.
class FixedDateClock final : public Clock {
public:
    explicit FixedDateClock(Date now) : now_(now.sinceReference) {}

    double uptime() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    Date now() const override { return Date{now_.load()}; }
    void setNow(Date now) { now_.store(now.sinceReference); }

private:
    std::atomic<double> now_;
};

} // namespace rede::test
