/*
 * Checks how offsets and timestamps in text become points in time, and which spellings are
 * refused. utcOffset reads the part after "UTC", and parse combines it with the local time or
 * accepts RFC 3339 instead. Tables pin down single cases, then a sweep compares parse with
 * parseWithFormatter, which serves as the reference for the display form. A refusal is an empty
 * optional, distinct from a valid zero.
 */
#include "kit/logs/cursor_timestamp.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

TEST(CursorTimestamp, UtcOffsetGrammar) {
    // Offsets are seconds east of UTC, and the sign covers the minutes too: "-5:30" is -(18000 +
    // 1800) = -19800. Empty text means zero, as in a plain "(UTC)". The range ends at 14:00
    // exactly, so +13:59 passes and +14:01 does not. Leading zeros do no harm, while a number too
    // large to hold is refused.
    const struct {
        std::string_view text;
        std::optional<int> seconds;
    } cases[] = {
        {"", 0},
        {"+8", 8 * 3600},
        {"+08", 8 * 3600},
        {"-5:30", -(5 * 3600 + 30 * 60)},
        {"+05:45", 5 * 3600 + 45 * 60},
        {"+0", 0},
        {"-0:00", 0},
        {"+14", 14 * 3600},
        {"+14:00", 14 * 3600},
        {"-14", -14 * 3600},
        {"+13:59", 13 * 3600 + 59 * 60},
        {"+14:30", std::nullopt},
        {"+14:01", std::nullopt},
        {"+15", std::nullopt},
        {"+8:60", std::nullopt},
        {"+8:", std::nullopt},
        {"+:30", std::nullopt},
        {"+", std::nullopt},
        {"8", std::nullopt},
        {"+8:00:00", std::nullopt},
        {"+8:3a", std::nullopt},
        {"+ 8", std::nullopt},
        {"+٨", std::nullopt}, // digits are ASCII only
        {"+99999999999999999999", std::nullopt},
        {"+0000000000000008", 8 * 3600},
    };
    for (const auto& c : cases) EXPECT_EQ(CursorTimestamp::utcOffset(c.text), c.seconds) << c.text;
}

// Reduces a parsed date to seconds so that the table can hold plain numbers. A refusal stays empty
// and does not turn into 0, which would be a valid time.
std::optional<double> unix(std::string_view text) {
    auto date = CursorTimestamp::parse(text);
    if (!date) return std::nullopt;
    return date->unixSeconds();
}

TEST(CursorTimestamp, ReadsTheDisplayFormStrictlyAndRfc3339) {
    const double jan5at0707 = 1767596820; // 2026-01-05T07:07:00Z
    // The accepted rows name the same instant: 15:07 less 8 hours, 1:37 plus 5:30 and 21:07 less
    // 14 hours are each 07:07 UTC. In the 12-hour clock 12:07 AM is 00:07, and seven hours more
    // give 07:07 again.
    const struct {
        std::string_view text;
        std::optional<double> unixSeconds;
    } cases[] = {
        {"Monday, Jan 5, 2026, 3:07 PM (UTC+8)", jan5at0707},
        {"Monday, Jan 5, 2026, 7:07 AM (UTC)", jan5at0707},
        {"Monday, Jan 5, 2026, 1:37 AM (UTC-5:30)", jan5at0707},
        {"Monday, Jan 5, 2026, 9:07 PM (UTC+14)", jan5at0707},
        {"Monday, Jan 5, 2026, 12:07 AM (UTC-7)", jan5at0707},
        {"2026-01-05T07:07:00Z", jan5at0707},
        {"2026-01-05T15:07:00.000+08:00", jan5at0707},
        {"Monday, Jan 5, 2026, 3:07 PM (UTC+14:30)", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM (UTC+15)", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM (UTC+8:)", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM (UTC8)", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM (UTC+8", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM (UTC+8) ", std::nullopt},
        {"Monday, Jan 5, 2026, 3:07 PM later (UTC+8)", std::nullopt},
        {"Monday, Jan 5, 2026, 13:07 PM (UTC+8)", std::nullopt},
        {"Monday, Jan 32, 2026, 3:07 PM (UTC+8)", std::nullopt},
        {"Monday Jan 5 2026 3:07 PM (UTC+8)", std::nullopt},
        {"(UTC+8)", std::nullopt},
        {"", std::nullopt},
    };
    // Exact comparison of doubles is fine here, since whole seconds of this size are represented
    // exactly.
    for (const auto& c : cases) EXPECT_EQ(unix(c.text), c.unixSeconds) << c.text;
}

TEST(CursorTimestamp, ReadsEverySpellingAsTheFormatterDoes) {
    // The usual spelling is read without the formatter; whatever the weekday,
    // day of month, hour or year, the answer must be the formatter's.
    const std::string_view weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day 32 exists in no month, 31 only in some, and "05" tests a leading zero.
    const std::string_view days[] = {"1", "28", "29", "30", "31", "32", "05"};
    // Of these years 2024 is a leap year while 1900 and 2100 are not, so February 29 separates a
    // correct calendar rule from a simple division by four.
    const std::string_view years[] = {"1899", "1900", "2024", "2026", "2100", "9999"};
    // The hours 13 and 0 lie outside the 12-hour clock, and 12 appears with both AM and PM because
    // it wraps differently.
    const std::string_view times[] = {"1:00 AM", "12:59 PM", "12:00 AM", "11:07 PM", "13:07 PM", "0:07 AM", "03:07 PM"};
    const std::pair<std::string_view, int> offsets[] = {{"+8", 8 * 3600}, {"-5:30", -(5 * 3600 + 30 * 60)}};
    int read = 0;
    for (const auto weekday : weekdays)
        for (const auto month : months)
            for (const auto day : days)
                for (const auto year : years)
                    for (const auto time : times) {
                        // Alternates the offsets by the number of spellings accepted so far, so a
                        // refused spelling leaves the choice unchanged for the next one.
                        const auto& [offsetText, offsetSeconds] = offsets[read % 2];
                        const std::string local = std::string(weekday) + ", " + std::string(month) + " " +
                                                  std::string(day) + ", " + std::string(year) + ", " +
                                                  std::string(time);
                        // The formatter gets the local text without its zone and the offset as a
                        // number, so the text and the seconds in each offsets pair must agree.
                        const auto expected = CursorTimestamp::parseWithFormatter(local, offsetSeconds);
                        // Two empty results are equal as well, so a spelling the formatter refuses
                        // must also be refused by parse.
                        EXPECT_EQ(CursorTimestamp::parse(local + " (UTC" + std::string(offsetText) + ")"), expected)
                            << local;
                        read += expected.has_value();
                    }
    // Guards against an empty success: if both readers refused all 24,696 combinations, the
    // comparisons above would still agree.
    EXPECT_GT(read, 1000);
}

} // namespace
} // namespace rede
