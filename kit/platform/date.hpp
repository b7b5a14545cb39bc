#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// A wall-clock instant: seconds since 2001-01-01 00:00:00 UTC, the form the
// checkpoint and keychain files store.
struct Date {
    // 1970-01-01 to 2001-01-01 in seconds.
    static constexpr double unixOffset = 978307200.0;

    double sinceReference = 0;

    static constexpr Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixOffset}; }
    constexpr double unixSeconds() const { return sinceReference + unixOffset; }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date& a, const Date& b) { return a.sinceReference <=> b.sinceReference; }
};

// RFC 3339 / ISO 8601 internet date-time in UTC, e.g. 2024-05-01T08:30:00Z.
// `fractional` writes milliseconds (2024-05-01T08:30:00.250Z). Seconds and
// milliseconds are rounded down. A date that is not finite or whose year
// falls outside 0000–9999 has no such form and throws std::domain_error.
std::string formatRFC3339(Date date, bool fractional = false);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff…](Z|±HH:MM)"; 't' and 'z' may be lower
// case. Without `allowFraction` a fractional part fails the read; with it,
// any number of fraction digits (at least one) is read. The whole string must
// be consumed, the day must exist in its month, and a leap second (:60) is
// refused.
std::optional<Date> parseRFC3339(std::string_view text, bool allowFraction);

} // namespace rede
