#include "kit/logs/cursor_timestamp.hpp"

#include "kit/logs/json_record.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

namespace rede {
namespace {

std::optional<int> digits(std::string_view part, int maximum) {
    if (part.empty()) return std::nullopt;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > maximum) return std::nullopt; // also keeps long digit runs from overflowing
    }
    return value;
}

// One strict formatter per thread; building one costs far more than a parse.
icu::SimpleDateFormat* formatter() {
    thread_local std::unique_ptr<icu::SimpleDateFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale("en_US_POSIX");
        auto f = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString::fromUTF8(icu::StringPiece(CursorTimestamp::pattern.data(),
                                                          static_cast<std::int32_t>(CursorTimestamp::pattern.size()))),
            locale, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::SimpleDateFormat>();
        icu::GregorianCalendar calendar(locale, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::SimpleDateFormat>();
        f->setCalendar(calendar);
        f->setLenient(false);
        return f;
    }();
    return format.get();
}

// Reads a decimal number of `minDigits` to `maxDigits` digits from the front
// of `text`, without a leading zero unless `leadingZero`.
std::optional<int> number(std::string_view& text, std::size_t minDigits, std::size_t maxDigits, bool leadingZero) {
    std::size_t n = 0;
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') ++n;
    if (n < minDigits || (!leadingZero && text[0] == '0')) return std::nullopt;
    const auto value = digits(text.substr(0, n), 9999);
    text.remove_prefix(n);
    return value;
}

bool literal(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

// Index of the name `text` starts with, followed by `after`.
template <std::size_t N>
std::optional<unsigned> name(std::string_view& text, const std::array<std::string_view, N>& names,
                             std::string_view after) {
    for (unsigned i = 0; i < N; ++i) {
        if (text.starts_with(names[i]) && text.substr(names[i].size()).starts_with(after)) {
            text.remove_prefix(names[i].size() + after.size());
            return i;
        }
    }
    return std::nullopt;
}

// The form the transcripts write, "Monday, Jan 5, 2026, 3:07 PM", read
// without the formatter, which costs microseconds per date. Only a spelling
// whose reading is beyond doubt is answered here: no leading zeros, a year
// from 1900 on (the formatter's calendar is Julian before 1582), a weekday
// that is the date's. Anything else is left to the formatter.
std::optional<Date> parseUsualSpelling(std::string_view text, int offsetSeconds) {
    using namespace std::chrono;
    static constexpr std::array<std::string_view, 7> weekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                              "Thursday", "Friday", "Saturday"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::array<std::string_view, 2> markers{"AM", "PM"};
    const auto weekdayIndex = name(text, weekdays, ", ");
    const auto monthIndex = weekdayIndex ? name(text, months, " ") : std::nullopt;
    const auto day = monthIndex ? number(text, 1, 2, false) : std::nullopt;
    if (!day || !literal(text, ", ")) return std::nullopt;
    const auto year = number(text, 4, 4, false);
    if (!year || *year < 1900 || !literal(text, ", ")) return std::nullopt;
    const auto hour = number(text, 1, 2, false);
    if (!hour || *hour > 12 || !literal(text, ":")) return std::nullopt;
    const auto minute = number(text, 2, 2, true);
    if (!minute || *minute > 59 || !literal(text, " ")) return std::nullopt;
    const auto marker = name(text, markers, "");
    if (!marker || !text.empty()) return std::nullopt;

    const year_month_day date{std::chrono::year{*year}, month{*monthIndex + 1},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) return std::nullopt;
    const sys_days days{date};
    if (weekday{days}.c_encoding() != *weekdayIndex) return std::nullopt;
    const int hour24 = *hour % 12 + (*marker == 1 ? 12 : 0);
    const auto unix =
        static_cast<double>(days.time_since_epoch().count()) * 86'400 + hour24 * 3600 + *minute * 60 - offsetSeconds;
    return Date::fromUnix(unix);
}

} // namespace

std::optional<int> CursorTimestamp::utcOffset(std::string_view offset) {
    if (offset.empty()) return 0;
    const char sign = offset.front();
    if (sign != '+' && sign != '-') return std::nullopt;
    offset.remove_prefix(1);
    const auto colon = offset.find(':');
    const auto hours = digits(offset.substr(0, colon), 14);
    if (!hours) return std::nullopt;
    int minutes = 0;
    if (colon != std::string_view::npos) {
        const auto rest = offset.substr(colon + 1);
        if (rest.find(':') != std::string_view::npos) return std::nullopt;
        const auto m = digits(rest, 59);
        if (!m) return std::nullopt;
        minutes = *m;
    }
    if (*hours == 14 && minutes != 0) return std::nullopt;
    const int seconds = *hours * 3600 + minutes * 60;
    return sign == '-' ? -seconds : seconds;
}

namespace {

// The "(UTC…)" form: its usual spelling read directly, any other through the formatter.
std::optional<Date> parseLocal(std::string_view text) {
    constexpr std::string_view marker = " (UTC";
    const auto at = text.find(marker);
    if (at == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
    const std::size_t offsetStart = at + marker.size();
    if (offsetStart > text.size() - 1) return std::nullopt;
    const auto offset = CursorTimestamp::utcOffset(text.substr(offsetStart, text.size() - 1 - offsetStart));
    if (!offset) return std::nullopt;

    const std::string_view local = text.substr(0, at);
    if (auto date = parseUsualSpelling(local, *offset)) return date;
    return CursorTimestamp::parseWithFormatter(local, *offset);
}

} // namespace

std::optional<Date> CursorTimestamp::parse(std::string_view text) {
    if (auto iso = record::parseISODate(text)) return iso;
    // Prompts of one transcript often share their minute, and a formatter
    // parse costs microseconds: the last answer per thread is kept.
    struct Last {
        std::string text;
        std::optional<Date> date;
        bool valid = false;
    };
    thread_local Last last;
    if (last.valid && last.text == text) return last.date;
    auto date = parseLocal(text);
    last.text.assign(text);
    last.date = date;
    last.valid = true;
    return date;
}

std::optional<Date> CursorTimestamp::parseWithFormatter(std::string_view local, int offsetSeconds) {
    icu::SimpleDateFormat* format = formatter();
    if (!format) return std::nullopt;
    format->setTimeZone(icu::SimpleTimeZone(offsetSeconds * 1000, icu::UnicodeString(u"Cursor")));
    const auto input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(local.data(), static_cast<std::int32_t>(local.size())));
    icu::ParsePosition position(0);
    const UDate millis = format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return Date::fromUnix(millis / 1000.0);
}

} // namespace rede
