#pragma once

#include "kit/platform/date.hpp"
#include "kit/presentation/time_zone.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace rede {

// An instant on the local clock, in the proleptic Gregorian calendar
// (astronomical years: year 0 is 1 BC).
struct LocalDateTime {
    std::int64_t year = 1970;
    unsigned month = 1; // 1…12
    unsigned day = 1;   // 1…31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;

    bool isSameDay(const LocalDateTime& other) const {
        return year == other.year && month == other.month && day == other.day;
    }
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Sub-second parts are dropped towards the past, as a date formatter does.
// NaN reads as 1970; instants beyond the 64-bit range saturate.
LocalDateTime localDateTime(Date date, const TimeZone& zone);

// The numeric subset of date-format patterns the presentation texts use:
// runs of y (year of era), M, d, H, m, s are written in decimal, zero-padded
// to the run's length; everything else is copied. Other ASCII letters throw
// std::invalid_argument (patterns are our own constants).
std::string formatLocalDate(const LocalDateTime& fields, std::string_view pattern);

inline std::string formatLocalDate(Date date, std::string_view pattern, const TimeZone& zone) {
    return formatLocalDate(localDateTime(date, zone), pattern);
}

} // namespace rede
