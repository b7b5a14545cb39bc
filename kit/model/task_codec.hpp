#pragma once

#include "kit/model/json_value.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/platform/diagnostics.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rede {

// The compact task wire form and the full task JSON.
namespace TaskCodec {

// The keys of the compact task dictionary: the one place that names them.
namespace Key {
inline constexpr std::string_view shortID = "i";
inline constexpr std::string_view agent = "a";
inline constexpr std::string_view title = "n";
inline constexpr std::string_view project = "p";
inline constexpr std::string_view status = "s";
inline constexpr std::string_view updated = "tu";
inline constexpr std::string_view elapsed = "el";
inline constexpr std::string_view source = "o";
inline constexpr std::string_view branch = "b";
inline constexpr std::string_view progress = "g";
inline constexpr std::string_view step = "m";
inline constexpr std::string_view steps = "k";
inline constexpr std::string_view waiting = "w";
inline constexpr std::string_view error = "e";
inline constexpr std::string_view started = "t0";
inline constexpr std::string_view finished = "t1";
} // namespace Key

// Validates, then writes the compact dictionary. Throws ProtocolError::invalidTask
// for an invalid task and for a date that has no whole-second value on the wire.
JSONValue::Object compact(const RedeTask& task);

// What compact() demands, without writing anything: throws the same
// ProtocolError::invalidTask exactly when compact() would.
void checkSendable(const RedeTask& task);

// Reads a compact dictionary; every rejection is ProtocolError::invalidTask.
// A "k" whose done exceeds its total is clamped and noted on `log`.
RedeTask expand(const JSONValue::Object& dictionary, Diagnostics& log);

// True when every element is null or an integral number in [0, 2^63).
bool isCountPair(std::span<const JSONValue> values);

// "h" → "hook", "l" → "log", "c" → "cli", "a" → "api".
std::optional<std::string_view> sourceName(std::string_view code);

// The compact dictionary as JSON with sorted keys, and back.
std::string encodeCompact(const RedeTask& task);
RedeTask decodeCompact(std::string_view bytes, Diagnostics& log);

// Full task JSON: keyed snake_case form with ISO 8601 dates and sorted keys;
// "progress", "step", "started_at" and "finished_at" are written as null when
// unset. ProtocolError::invalidTask for an invalid task; a date outside the
// years 0000–9999 has no ISO 8601 form (std::domain_error from the writer).
std::string encode(const RedeTask& task);
// Needs the eleven keys above (null allowed where optional), else
// ProtocolError::invalidTask; unreadable values are ProtocolError::malformed.
RedeTask decode(std::string_view bytes);

// The date reader of the full task JSON; anything but a readable ISO 8601
// text is ProtocolError::malformed.
Date decodeDate(const JSONValue& value);

} // namespace TaskCodec

} // namespace rede
