#include "kit/logs/cursor_timestamp.hpp"

#include "kit/logs/json_record.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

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

std::optional<Date> CursorTimestamp::parseLocal(std::string_view text) {
    constexpr std::string_view marker = " (UTC";
    const auto at = text.find(marker);
    if (at == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
    const std::size_t offsetStart = at + marker.size();
    if (offsetStart > text.size() - 1) return std::nullopt;
    const auto offset = utcOffset(text.substr(offsetStart, text.size() - 1 - offsetStart));
    if (!offset) return std::nullopt;

    icu::SimpleDateFormat* format = formatter();
    if (!format) return std::nullopt;
    format->setTimeZone(icu::SimpleTimeZone(*offset * 1000, icu::UnicodeString(u"Cursor")));
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(at)));
    icu::ParsePosition position(0);
    const UDate millis = format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return Date::fromUnix(millis / 1000.0);
}

} // namespace rede
