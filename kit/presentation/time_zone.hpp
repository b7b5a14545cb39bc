#pragma once

#include <cstdint>

namespace rede {

// Where a wall-clock instant falls on the local clock. Implementations must be
// safe to call from any thread.
class TimeZone {
public:
    virtual ~TimeZone() = default;
    // Seconds east of UTC in effect at the given instant (Unix seconds).
    virtual std::int64_t utcOffset(std::int64_t unixSeconds) const = 0;
};

// The process's own zone (TZ, else /etc/localtime), read through localtime_r,
// which takes glibc's zone lock and never touches the environment. Instants
// glibc cannot represent fall back to UTC.
class SystemTimeZone final : public TimeZone {
public:
    std::int64_t utcOffset(std::int64_t unixSeconds) const override;
};

// A zone without daylight saving time.
class FixedOffsetTimeZone final : public TimeZone {
public:
    explicit constexpr FixedOffsetTimeZone(std::int64_t secondsEast) : offset_(secondsEast) {}
    std::int64_t utcOffset(std::int64_t) const override { return offset_; }

private:
    std::int64_t offset_;
};

} // namespace rede
