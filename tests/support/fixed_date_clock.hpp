#pragma once

#include "kit/platform/clock.hpp"

#include <atomic>
#include <chrono>

namespace rede::test {

// Real uptime, so event batching and queue timers run as in the application,
// with a wall date that moves only when the test says so: setNow() sets the
// wall clock, as a user or a time service may; pass() lets time go by, which
// moves the uptime clock too.
class FixedDateClock final : public Clock {
public:
    explicit FixedDateClock(Date now) : now_(now.sinceReference) {}

    double uptime() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() +
               passed_.load();
    }
    Date now() const override { return Date{now_.load()}; }
    void setNow(Date now) { now_.store(now.sinceReference); }
    void pass(double seconds) {
        passed_.store(passed_.load() + seconds);
        now_.store(now_.load() + seconds);
    }

private:
    std::atomic<double> now_;
    std::atomic<double> passed_{0};
};

} // namespace rede::test
