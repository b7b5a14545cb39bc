#pragma once

#include "kit/platform/date.hpp"

#include <optional>
#include <string_view>

namespace rede {

// Prompt times of Cursor transcripts: RFC 3339, or
// "Monday, Jan 5, 2026, 3:07 PM (UTC+8)".
namespace CursorTimestamp {
inline constexpr std::string_view pattern = "EEEE, MMM d, yyyy, h:mm a";

std::optional<Date> parse(std::string_view text);
// The text between "(UTC" and ")" as seconds east of UTC: empty is 0,
// otherwise a sign, hours up to 14 and optional ":" minutes up to 59.
std::optional<int> utcOffset(std::string_view offset);

// The text before " (UTC" through the platform's strict date formatter
// alone, at `offsetSeconds` east of UTC: what every reading of the
// display form must agree with.
std::optional<Date> parseWithFormatter(std::string_view local, int offsetSeconds);
} // namespace CursorTimestamp

} // namespace rede
