#pragma once

#include "kit/platform/date.hpp"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace rede::record {

// Lookups on a record object. A key whose value has another JSON type than the
// one asked for counts as missing.
std::optional<std::string_view> text(simdjson::dom::element value);
std::optional<std::string_view> text(simdjson::dom::object object, std::string_view key);
std::optional<simdjson::dom::object> object(simdjson::dom::object object, std::string_view key);
std::optional<simdjson::dom::array> array(simdjson::dom::object object, std::string_view key);
bool isTrue(simdjson::dom::object object, std::string_view key);
bool contains(simdjson::dom::object object, std::string_view key);

// The elements of an array whose elements are all objects; absent otherwise.
bool allObjects(simdjson::dom::array array);

// A record date: RFC 3339 text, with or without fractional seconds.
std::optional<Date> parseISODate(std::optional<std::string_view> text);
// Whether a record could give this date: RFC 3339 text names the years 0000
// to 9999, and its zone offset moves that by less than a day. Dates read
// back from anywhere else (a checkpoint) must pass it too.
bool isRecordDate(Date date);

// The joined text of a message content: a text, or the "text" of every text
// part of an array of objects, joined by line feeds. Absent otherwise.
std::optional<std::string> messageText(std::optional<simdjson::dom::element> content);

// The clean title form of messageText (its first non-blank line, trimmed),
// found without joining; a view into the parser's buffer. Absent exactly when
// messageText is.
std::optional<std::string_view> messageClean(std::optional<simdjson::dom::element> content);

// The trimmed text between "<tag>" and the next "</tag>"; absent when
// either tag is missing or nothing but blanks stands between them.
std::optional<std::string_view> tagContent(std::string_view tag, std::string_view text);

} // namespace rede::record
