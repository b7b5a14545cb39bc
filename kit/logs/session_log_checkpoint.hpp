#pragma once

#include "kit/logs/session_log_state.hpp"
#include "kit/model/json_value.hpp"

#include <simdjson.h>

#include <array>
#include <string_view>

namespace rede {

// The parser's checkpoint form: one key per state field, tasks in their keyed
// form with dates as seconds since 2001-01-01.
namespace SessionLogCheckpoint {

inline constexpr std::array<std::string_view, 18> keys{"agent",
                                                       "tasks",
                                                       "malformedLines",
                                                       "sessionID",
                                                       "cwd",
                                                       "branch",
                                                       "ignored",
                                                       "current",
                                                       "titled",
                                                       "turnID",
                                                       "seenTurns",
                                                       "seenMessages",
                                                       "blockingTools",
                                                       "pendingTools",
                                                       "usesTurnEvents",
                                                       "cursorPromptCount",
                                                       "cursorOrdinals",
                                                       "replyAt"};

JSONValue encode(const SessionLogState& state);
// Throws ProtocolError::malformed for a missing required key or a value of
// the wrong type. Optional keys may be missing or null.
SessionLogState decode(const JSONValue& checkpoint);
// The same reading straight from a parsed document, without building a
// JSONValue tree on the way: numbers read as doubles, duplicate keys
// resolve to the last.
SessionLogState decode(simdjson::dom::element checkpoint);

} // namespace SessionLogCheckpoint

} // namespace rede
