#pragma once

#include "kit/platform/date.hpp"

namespace rede {

// Two time bases: uptime for deadlines and intervals, wall dates for what is
// shown or stored. Safe to read from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock; only differences mean anything.
    virtual double uptime() const = 0;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    double uptime() const override;
    Date now() const override;
};

} // namespace rede
