#pragma once

#include "kit/platform/date.hpp"

#include <optional>
#include <string_view>

namespace rede {

// Prompt times of Cursor transcripts: RFC 3339, or
// "Monday, Jan 5, 2026, 3:07 PM (UTC+8)".
struct CursorTimestamp {
    CursorTimestamp() = delete;

    static constexpr std::string_view pattern = "EEEE, MMM d, yyyy, h:mm a";

    static std::optional<Date> parse(std::string_view text);
    // The text between "(UTC" and ")" as seconds east of UTC: empty is 0,
    // otherwise a sign, hours up to 14 and optional ":" minutes up to 59.
    static std::optional<int> utcOffset(std::string_view offset);

private:
    // The "(UTC…)" form, through the platform's strict date formatter.
    static std::optional<Date> parseLocal(std::string_view text);
};

} // namespace rede
