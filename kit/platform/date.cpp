/*
 * Converts between a Date, which counts seconds from 2001, and RFC 3339 text, going through whole
 * Unix seconds in both directions. Writing checks the range, floors to whole seconds or
 * milliseconds, splits off the day count for the chrono calendar and fills a fixed buffer digit by
 * digit. Reading moves a small cursor over the text field by field, gives up at the first
 * mismatch, and checks calendar and clock ranges before doing any arithmetic. Bad text yields
 * std::nullopt, while a date that cannot be written throws.
 */
#include "kit/platform/date.hpp"

#include "kit/platform/integer_range.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace rede {
namespace {

// Must stay equal to Date::unixOffset; this integer copy lets the parser subtract without
// rounding.
constexpr std::int64_t unixOffsetSeconds = 978307200;
constexpr std::int64_t secondsPerDay = 86400;
// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z as Unix seconds.
constexpr std::int64_t firstWritableSecond = -62167219200;
constexpr std::int64_t firstUnwritableSecond = 253402300800;

// Rounds toward negative infinity, where plain division rounds toward zero. For -1 / 86400 the
// quotient is 0 with remainder -1, so the result is -1: one second before 1970 belongs to the
// previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Fills from the right and pads with zeros, so 7 at width 2 becomes "07". The value must be
// non-negative and fit the width, because higher digits are dropped.
void writeDigits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// A forward-only cursor over borrowed text. A read that fails leaves the position where it was.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }

    bool literal(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool oneOf(char a, char b) { return literal(a) || literal(b); }

    // Exactly `width` ASCII digits.
    std::optional<int> number(int width) {
        // at_ never exceeds the size, so this subtraction cannot wrap.
        if (text_.size() - at_ < static_cast<std::size_t>(width)) return std::nullopt;
        int value = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text_[at_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at_ += static_cast<std::size_t>(width);
        return value;
    }

    // One or more digits after the point. Digits past nanoseconds are read
    // and dropped: a double of seconds cannot hold them anyway.
    std::optional<double> fraction() {
        std::int64_t nanos = 0;
        std::size_t digits = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            // Stopping at nine digits keeps nanos below 10^9 however long the input is.
            if (digits < 9) nanos = nanos * 10 + (peek() - '0');
            ++digits;
            ++at_;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions up to nanoseconds: "25" gives 25, then seven more zeros make
        // 250000000, which is 0.25 s.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
        return static_cast<double>(nanos) / 1e9;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::string formatRFC3339(Date date, bool fractional) {
    const double unix = date.unixSeconds();
    if (!std::isfinite(unix)) throw std::domain_error("date is not finite");
    // Outside this range the product below could leave int64 before the year check.
    if (!(unix >= static_cast<double>(firstWritableSecond) - 1 &&
          unix < static_cast<double>(firstUnwritableSecond) + 1))
        throw std::domain_error("date outside the years 0000-9999");

    const std::int64_t units = *floorToInt64(fractional ? unix * 1000.0 : unix);
    const std::int64_t perSecond = fractional ? 1000 : 1;
    // Flooring keeps the milliseconds within 0–999 before 1970 too: -0.25 s gives units -250 and
    // seconds -1, so 750 is written after 23:59:59.
    const std::int64_t seconds = floorDiv(units, perSecond);
    if (seconds < firstWritableSecond || seconds >= firstUnwritableSecond)
        throw std::domain_error("date outside the years 0000-9999");

    const std::int64_t days = floorDiv(seconds, secondsPerDay);
    const std::int64_t secondOfDay = seconds - days * secondsPerDay;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};

    // Exactly the longest form: 19 characters, a point, three digits and 'Z'. There is no
    // terminator, so the length is passed on.
    char buffer[24];
    writeDigits(buffer, static_cast<int>(ymd.year()), 4);
    buffer[4] = '-';
    writeDigits(buffer + 5, static_cast<unsigned>(ymd.month()), 2);
    buffer[7] = '-';
    writeDigits(buffer + 8, static_cast<unsigned>(ymd.day()), 2);
    buffer[10] = 'T';
    writeDigits(buffer + 11, secondOfDay / 3600, 2);
    buffer[13] = ':';
    writeDigits(buffer + 14, secondOfDay / 60 % 60, 2);
    buffer[16] = ':';
    writeDigits(buffer + 17, secondOfDay % 60, 2);
    std::size_t length = 19;
    if (fractional) {
        buffer[length++] = '.';
        writeDigits(buffer + length, units - seconds * perSecond, 3);
        length += 3;
    }
    buffer[length++] = 'Z';
    return std::string(buffer, length);
}

std::optional<Date> parseRFC3339(std::string_view text, bool allowFraction) {
    Reader in(text);
    const auto year = in.number(4);
    if (!year || !in.literal('-')) return std::nullopt;
    const auto month = in.number(2);
    if (!month || !in.literal('-')) return std::nullopt;
    const auto day = in.number(2);
    if (!day || !in.oneOf('T', 't')) return std::nullopt;
    const auto hour = in.number(2);
    if (!hour || !in.literal(':')) return std::nullopt;
    const auto minute = in.number(2);
    if (!minute || !in.literal(':')) return std::nullopt;
    const auto second = in.number(2);
    if (!second) return std::nullopt;

    double fraction = 0;
    if (in.literal('.')) {
        if (!allowFraction) return std::nullopt;
        const auto read = in.fraction();
        if (!read) return std::nullopt;
        fraction = *read;
    }

    std::int64_t offset = 0;
    if (!in.oneOf('Z', 'z')) {
        // Taken before oneOf moves past it, since the sign is needed again below.
        const char sign = in.peek();
        if (!in.oneOf('+', '-')) return std::nullopt;
        const auto offsetHour = in.number(2);
        if (!offsetHour || !in.literal(':')) return std::nullopt;
        const auto offsetMinute = in.number(2);
        if (!offsetMinute || *offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
        offset = (*offsetHour * 3600 + *offsetMinute * 60) * (sign == '-' ? -1 : 1);
    }
    if (!in.atEnd()) return std::nullopt;

    const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                          std::chrono::day{static_cast<unsigned>(*day)}};
    // Has to come before the sys_days conversion, which would turn 2023-02-29 into 1 March instead
    // of failing.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
    // Local time is ahead of UTC by the offset, hence the subtraction: 08:30+02:00 becomes 06:30
    // UTC.
    const std::int64_t unix = days * secondsPerDay + *hour * 3600 + *minute * 60 + *second - offset;
    return Date{static_cast<double>(unix - unixOffsetSeconds) + fraction};
}

} // namespace rede
