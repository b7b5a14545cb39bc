#include "kit/logs/cursor_timestamp.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

TEST(CursorTimestamp, UtcOffsetGrammar) {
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

std::optional<double> unix(std::string_view text) {
    auto date = CursorTimestamp::parse(text);
    if (!date) return std::nullopt;
    return date->unixSeconds();
}

TEST(CursorTimestamp, ReadsTheDisplayFormStrictlyAndRfc3339) {
    const double jan5at0707 = 1767596820; // 2026-01-05T07:07:00Z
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
    for (const auto& c : cases) EXPECT_EQ(unix(c.text), c.unixSeconds) << c.text;
}

} // namespace
} // namespace rede
