#pragma once

#include <functional>
#include <memory>

namespace rede {

// A repeating timer on the main thread; destroying the handle invalidates it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class TimerScheduler {
public:
    virtual ~TimerScheduler() = default;
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, std::function<void()> fire) = 0;
};

} // namespace rede
