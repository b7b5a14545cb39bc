/*
 * Reads optional values out of parsed JSON records, so that a missing key and a value of the wrong
 * type both come back as absent instead of as an error. On top of these lookups sit the message
 * readers, which accept content either as a plain string or as an array of typed parts. Returned
 * JSON strings are views into the parsed document, so they must be used before its parser reads
 * the next one; messageText() returns its own copy.
 */
#include "kit/logs/json_record.hpp"

#include "kit/model/task_title.hpp"
#include "kit/platform/text.hpp"

#include <string>

namespace rede::record {

// An empty string is present but empty; null or a number is absent.
std::optional<std::string_view> text(simdjson::dom::element value) {
    std::string_view out;
    if (value.get(out)) return std::nullopt;
    return out;
}

std::optional<std::string_view> text(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::element value;
    if (object.at_key(key).get(value)) return std::nullopt;
    return text(value);
}

std::optional<simdjson::dom::object> object(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::object out;
    if (object.at_key(key).get(out)) return std::nullopt;
    return out;
}

std::optional<simdjson::dom::array> array(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::array out;
    if (object.at_key(key).get(out)) return std::nullopt;
    return out;
}

// Only a JSON true counts: the string "true" and the number 1 give false.
bool isTrue(simdjson::dom::object object, std::string_view key) {
    bool out = false;
    if (object.at_key(key).get(out)) return false;
    return out;
}

// A key whose value is null counts as contained, though text() finds nothing there.
bool contains(simdjson::dom::object object, std::string_view key) { return !object.at_key(key).error(); }

// An empty array passes.
bool allObjects(simdjson::dom::array array) {
    for (auto element : array)
        if (!element.is_object()) return false;
    return true;
}

std::optional<Date> parseISODate(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    // The reader with fractions allowed takes both forms.
    return parseRFC3339(*value, true);
}

// Allows one day beyond years 0 to 9999 on either side: noon on 10000-01-01 UTC passes, midnight
// starting 10000-01-02 does not.
bool isRecordDate(Date date) {
    constexpr double day = 86'400;
    constexpr double first = -62'167'219'200.0; // 0000-01-01T00:00:00Z
    constexpr double past = 253'402'300'800.0;  // 10000-01-01T00:00:00Z
    const double unix = date.unixSeconds();
    return unix >= first - day && unix < past + day; // NaN fails too
}

namespace {

bool isTextPartType(std::optional<std::string_view> type) {
    return type && (*type == "text" || *type == "input_text" || *type == "output_text");
}

// Calls `f(text)` for each text part of an all-object array; false when the
// array holds a non-object.
template <typename F>
bool forEachTextPart(simdjson::dom::array parts, F&& f) {
    // Checked before the first call of f, so an array with a stray non-object yields no text at
    // all rather than the parts ahead of it. It also lets the loop unwrap each object without an
    // error check.
    if (!allObjects(parts)) return false;
    for (auto element : parts) {
        simdjson::dom::object part = element.get_object().value_unsafe();
        if (!isTextPartType(text(part, "type"))) continue;
        if (auto value = text(part, "text")) f(*value);
    }
    return true;
}

} // namespace

// Parts "a" and "b" with an image part between them give "a", a line feed and "b". Without any
// text part the result is absent, while a single empty text part gives an empty string.
std::optional<std::string> messageText(std::optional<simdjson::dom::element> content) {
    if (!content) return std::nullopt;
    if (auto value = text(*content)) return std::string(*value);
    simdjson::dom::array parts;
    if (content->get(parts)) return std::nullopt;
    std::optional<std::string> joined;
    forEachTextPart(parts, [&](std::string_view part) {
        if (joined)
            joined->push_back('\n');
        else
            joined.emplace();
        joined->append(part);
    });
    return joined;
}

std::optional<std::string_view> messageClean(std::optional<simdjson::dom::element> content) {
    if (!content) return std::nullopt;
    if (auto value = text(*content)) return TaskTitle::clean(*value);
    simdjson::dom::array parts;
    if (content->get(parts)) return std::nullopt;
    // Joining with line feeds only adds line breaks, so the first non-blank
    // line of the joined text is the first non-blank line of the parts.
    std::optional<std::string_view> clean;
    forEachTextPart(parts, [&](std::string_view part) {
        // The callback cannot end the loop, so parts after the first non-empty result are passed
        // over here.
        if (clean && !clean->empty()) return;
        clean = TaskTitle::clean(part);
    });
    return clean;
}

// Takes the first opening tag and the first closing tag after it: for tag "q", "x <q> hi </q>"
// gives "hi". The marker must match exactly, so a tag with attributes is not found, and a blank
// first pair gives nothing even if a later pair has content.
std::optional<std::string_view> tagContent(std::string_view tag, std::string_view text) {
    std::string marker = "<";
    marker.append(tag).append(">");
    const auto start = text.find(marker);
    if (start == std::string_view::npos) return std::nullopt;
    const auto contentStart = start + marker.size();
    marker = "</";
    marker.append(tag).append(">");
    const auto end = text.find(marker, contentStart);
    if (end == std::string_view::npos) return std::nullopt;
    // Before "::" only namespaces and types are looked up, so text here names the namespace
    // despite the parameter of the same name.
    const auto content = text::trimmed(text.substr(contentStart, end - contentStart));
    if (content.empty()) return std::nullopt;
    return content;
}

} // namespace rede::record
