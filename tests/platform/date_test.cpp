/*
 * Checks the RFC 3339 writer and parser for Date. The calendar arithmetic is compared with the
 * output of the GNU date command, which the first test runs through a shell; the other tests use
 * fixed strings and Unix times. Both directions are exercised, so the parser has to accept what
 * the writer produces, at whole seconds and at milliseconds. Failure shows differently on the two
 * sides: parseRFC3339() returns nullopt, while formatRFC3339() throws std::domain_error.
 */
#include "kit/platform/date.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rede {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// GNU date is the oracle for the calendar arithmetic.
std::vector<std::string> gnuDates(const std::vector<std::int64_t>& instants) {
    // Puts the instants into one shell loop, so a single popen() call serves the whole list and
    // one line comes back for each number, in order.
    std::string command = "for t in";
    for (std::int64_t t : instants) command += " " + std::to_string(t);
    command += "; do date -u -d @$t +%Y-%m-%dT%H:%M:%SZ; done";
    FILE* pipe = popen(command.c_str(), "r");
    // An empty list makes the caller's size check fail, so a command that could not be started
    // shows up as a failed test and not as a pass.
    if (!pipe) return {};
    std::string output;
    char buffer[1024];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(RFC3339, WritesAndReadsWhatGNUDateWrites) {
    const std::vector<std::int64_t> instants = {
        0,           -1,           978307200, // the reference date
        951782400,   951868799,               // 2000-02-29 (a leap day of a century year)
        1709164800,  1714552200,   1719791999,   2147483647,   2147483648,   4107542400, // 2100-03-01
        -2208988800, -86400 * 365, -12219292800, -62167219200, 253402300799, 1234567890,
    };
    const std::vector<std::string> expected = gnuDates(instants);
    ASSERT_EQ(expected.size(), instants.size());
    for (std::size_t i = 0; i < instants.size(); ++i) {
        const Date date = Date::fromUnix(static_cast<double>(instants[i]));
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(formatRFC3339(date), expected[i]);
        EXPECT_EQ(parseRFC3339(expected[i], false), date);
        EXPECT_EQ(parseRFC3339(expected[i], true), date);

        // Milliseconds round down, also before 1970.
        const std::string withMillis = expected[i].substr(0, 19) + ".250Z";
        // The extra half millisecond keeps the value clear of .250 after rounding in a double.
        // Before 1970 the direction shows: -1 + 0.2505 is -0.7495, which has to read as .250
        // within the second that began at -1, and not be cut toward zero.
        const Date later = Date::fromUnix(static_cast<double>(instants[i]) + 0.2505);
        EXPECT_EQ(formatRFC3339(later, true), withMillis);
        EXPECT_EQ(formatRFC3339(later), expected[i]);
        EXPECT_EQ(parseRFC3339(withMillis, true), Date::fromUnix(static_cast<double>(instants[i]) + 0.25));
        EXPECT_EQ(parseRFC3339(withMillis, false), std::nullopt);
    }
}

TEST(RFC3339, ReadsOffsetsCaseAndFractions) {
    const Date base = *parseRFC3339("2024-05-01T08:30:00Z", false);
    EXPECT_EQ(base, Date::fromUnix(1714552200));
    // The offset is subtracted to reach UTC: 07:31 on May 2 at +23:01 is 08:30 on May 1, and 03:00
    // at -05:30 is 08:30 the same day.
    const struct {
        const char* text;
        bool allowFraction;
        double secondsAfterBase;
    } cases[] = {
        {"2024-05-01T10:30:00+02:00", false, 0},
        {"2024-05-01T03:00:00-05:30", false, 0},
        {"2024-05-01T08:30:00-00:00", false, 0},
        {"2024-05-02T07:31:00+23:01", false, 0},
        {"2024-05-01t08:30:00z", false, 0},
        {"2024-05-01T08:30:00.5Z", true, 0.5},
        {"2024-05-01T08:30:00.250Z", true, 0.25},
        {"2024-05-01T08:30:00.000000001Z", true, 1e-9},
        {"2024-05-01T08:30:00.12345678912345678912345Z", true, 0.123456789},
        {"2024-05-01T10:30:00.75+02:00", true, 0.75},
    };
    for (const auto& c : cases) {
        const auto read = parseRFC3339(c.text, c.allowFraction);
        ASSERT_TRUE(read) << c.text;
        // At this distance from the reference date neighbouring doubles lie about 1.2e-7 s apart,
        // so a nanosecond cannot be kept and the comparison needs a tolerance.
        EXPECT_NEAR(read->sinceReference - base.sinceReference, c.secondsAfterBase, 1e-6) << c.text;
    }
}

TEST(RFC3339, RefusesWhatIsNotAnInternetDateTime) {
    const char* refused[] = {
        "",
        "2024-05-01",
        "2024-05-01T08:30Z",
        "2024-05-01T08:30:00",  // no zone
        "2024-05-01 08:30:00Z", // space for T
        " 2024-05-01T08:30:00Z",
        "2024-05-01T08:30:00Z ",
        "2024-05-01T08:30:00ZZ",
        "2024-5-01T08:30:00Z",
        "+2024-05-01T08:30:00Z",
        "12024-05-01T08:30:00Z",
        "2024-02-30T00:00:00Z", // no such day
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-13-01T00:00:00Z",
        "2024-00-01T00:00:00Z",
        "2024-05-00T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T08:60:00Z",
        "2024-05-01T08:30:60Z", // leap second
        "2024-05-01T08:30:00+0200",
        "2024-05-01T08:30:00+02",
        "2024-05-01T08:30:00+24:00",
        "2024-05-01T08:30:00+02:60",
        "2024-05-01T08:30:00.Z",
        "2024-05-01T08:30:00,5Z",
        "2024-05-01T08:3a:00Z",
        "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-05-01T08:30:00Z", // full-width digits
    };
    for (const char* text : refused) {
        // Run with fractions allowed and refused, so none of these strings is turned down merely
        // because of the flag.
        EXPECT_EQ(parseRFC3339(text, true), std::nullopt) << text;
        EXPECT_EQ(parseRFC3339(text, false), std::nullopt) << text;
    }
    // The other side of the leap-year rule: 2000 divides by 400 and has a February 29, while 1900
    // divides by 100 but not by 400 and is refused above. The years 0000 and 9999 are the ends of
    // the range.
    EXPECT_TRUE(parseRFC3339("2024-02-29T00:00:00Z", false));
    EXPECT_TRUE(parseRFC3339("2000-02-29T00:00:00Z", false));
    EXPECT_TRUE(parseRFC3339("0000-01-01T00:00:00Z", false));
    EXPECT_TRUE(parseRFC3339("9999-12-31T23:59:59Z", false));
}

TEST(RFC3339, WriterThrowsOutsideFourDigitYearsAndForNonFiniteDates) {
    EXPECT_EQ(formatRFC3339(Date::fromUnix(-62167219200.0)), "0000-01-01T00:00:00Z");
    // Flooring keeps this in 9999; rounding to the nearest millisecond would carry into the year
    // 10000, which has no four-digit form.
    EXPECT_EQ(formatRFC3339(Date::fromUnix(253402300799.9999), true), "9999-12-31T23:59:59.999Z");
    const double unwritable[] = {-62167219200.0 - 0.001, 253402300800.0, 1e300, -1e300, nan, inf, -inf};
    for (double unix : unwritable) {
        EXPECT_THROW(formatRFC3339(Date::fromUnix(unix)), std::domain_error) << unix;
        EXPECT_THROW(formatRFC3339(Date::fromUnix(unix), true), std::domain_error) << unix;
    }
}

TEST(RFC3339, MillisecondsSurviveARoundTrip) {
    for (double unix : {0.0, 0.001, 0.999, -0.001, -0.999, 1714552200.125, 1714552200.999, -123456789.5}) {
        const Date date = Date::fromUnix(unix);
        const auto read = parseRFC3339(formatRFC3339(date, true), true);
        ASSERT_TRUE(read) << unix;
        // Flooring applies to the stored value, which may sit just below the decimal one.
        EXPECT_NEAR(read->unixSeconds(), std::floor(date.unixSeconds() * 1000) / 1000, 1e-6) << unix;
    }
}

} // namespace
} // namespace rede
