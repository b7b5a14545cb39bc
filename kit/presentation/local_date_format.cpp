/*
 * Turns an instant and a time zone into calendar fields, and those fields into text by a small
 * letter pattern. localDateTime shifts UTC seconds to local seconds, splits them into a day number
 * and a second of the day, and lets civilFromDays work out year, month and day with integer
 * arithmetic alone. formatLocalDate then reads the pattern run by run and needs no zone, so one
 * set of fields can be compared and formatted without converting again.
 */
#include "kit/presentation/local_date_format.hpp"

#include "kit/platform/integer_range.hpp"
#include "kit/platform/saturating.hpp"

#include <charconv>
#include <stdexcept>

namespace rede {
namespace {

constexpr std::int64_t secondsPerDay = 86400;

// Days since 1970-01-01 to a civil date; exact over the whole int64 day range
// reachable from int64 seconds.
void civilFromDays(std::int64_t days, LocalDateTime& out) {
    // Counts from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day
    // comes last, so month lengths need no leap-year case.
    const std::int64_t z = days + 719468;
    // An era is 400 years or 146097 days. Subtracting 146096 first makes the division round down
    // for negative z: -1 gives era -1 and doe 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March as 0. For day 0, doy is 306, so mp is 10, d is 1 and m is 1: 1
    // January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, hence the extra
    // 1: 369 + 1600 + 1 = 1970.
    out.year = yoe + era * 400 + (m <= 2 ? 1 : 0);
    out.month = static_cast<unsigned>(m);
    out.day = static_cast<unsigned>(d);
}

void appendPadded(std::string& out, std::uint64_t value, std::size_t width) {
    // A 64-bit value has at most 20 digits, so to_chars cannot run out of room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    // The width is a minimum: 7 at width 2 gives "07", but 2024 at width 2 stays "2024".
    if (length < width) {
        out.append(width - length, '0');
    }
    out.append(digits, length);
}

} // namespace

LocalDateTime localDateTime(Date date, const TimeZone& zone) {
    const std::int64_t utc = saturatingFloorToInt64(date.unixSeconds());
    const std::int64_t local = saturatingAdd(utc, zone.utcOffset(utc));
    // Floor division written so that it cannot overflow at the int64 bounds.
    std::int64_t days = local / secondsPerDay;
    std::int64_t secondOfDay = local % secondsPerDay;
    // The remainder is negative before 1970. Local second -1 first gives day 0 and -1, then day -1
    // and 86399, which is 23:59:59 on 31 December 1969.
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        --days;
    }
    LocalDateTime fields;
    civilFromDays(days, fields);
    fields.hour = static_cast<unsigned>(secondOfDay / 3600);
    fields.minute = static_cast<unsigned>(secondOfDay % 3600 / 60);
    fields.second = static_cast<unsigned>(secondOfDay % 60);
    return fields;
}

std::string formatLocalDate(const LocalDateTime& fields, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Only ASCII letters are pattern letters, so the bytes of UTF-8 text such as 月 are copied
        // through unchanged.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) {
            ++run;
        }
        std::uint64_t value = 0;
        switch (c) {
        // The subtraction is unsigned, so it cannot overflow: year 0 gives 1, and year -1 wraps
        // round to 2.
        case 'y':
            // Year of era: 1 BC is written 1, 2 BC is 2.
            value = fields.year > 0 ? static_cast<std::uint64_t>(fields.year)
                                    : static_cast<std::uint64_t>(1) - static_cast<std::uint64_t>(fields.year);
            break;
        case 'M':
            value = fields.month;
            break;
        case 'd':
            value = fields.day;
            break;
        case 'H':
            value = fields.hour;
            break;
        case 'm':
            value = fields.minute;
            break;
        case 's':
            value = fields.second;
            break;
        default:
            throw std::invalid_argument("unsupported date pattern letter");
        }
        appendPadded(out, value, run);
        i += run;
    }
    return out;
}

} // namespace rede
