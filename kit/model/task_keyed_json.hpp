#pragma once

#include "kit/model/json_value.hpp"
#include "kit/model/rede_task.hpp"

namespace simdjson::dom {
class element;
}

namespace rede {

// How dates are written in a task's keyed (snake_case) JSON object.
enum class DateStyle : std::uint8_t {
    iso8601,               // full task JSON: "2024-05-01T08:30:00Z"
    secondsSinceReference, // checkpoint files: a number of seconds since 2001-01-01
};

// The keyed encoding: absent optional fields are left out.
JSONValue::Object encodeKeyed(const RedeTask& task, DateStyle style);
JSONValue::Object encodeKeyed(const Waiting& waiting);
JSONValue::Object encodeKeyed(const TaskFailure& failure);

// Mirrors encodeKeyed. A missing required key, a wrong type or an unknown enum
// value throws ProtocolError::malformed; an unreadable ISO date too. Does not
// validate. The same decoder reads a tree or a parsed document (JSONFields).
RedeTask decodeKeyedTask(const JSONValue::Object& object, DateStyle style);
RedeTask decodeKeyedTask(const simdjson::dom::element& object, DateStyle style);
Waiting decodeKeyedWaiting(const JSONValue::Object& object);
TaskFailure decodeKeyedFailure(const JSONValue::Object& object);

// An ISO 8601 internet date-time, read first without and then with fractional
// seconds; anything else throws ProtocolError::malformed.
Date decodeISO8601Date(std::string_view text);

} // namespace rede
