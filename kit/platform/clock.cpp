/*
 * Reads uptime from steady_clock, which never runs backwards, and dates from system_clock, which
 * jumps when the system time is set, both in fractional seconds.
 */
#include "kit/platform/clock.hpp"

#include <chrono>

namespace rede {

double SystemClock::uptime() const {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Date SystemClock::now() const {
    using Seconds = std::chrono::duration<double>;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnix(std::chrono::duration_cast<Seconds>(sinceEpoch).count());
}

} // namespace rede
