#pragma once

#include "kit/logs/task_lifecycle.hpp"

#include <simdjson.h>

#include <array>
#include <string_view>

namespace rede {

// Claude Code session records: each user prompt begins a task, assistant
// messages carry tool calls, user messages carry results, and the turn ends
// with a completion stop reason, a turn-end system record, or, at the latest,
// at its final text reply once the next prompt shows the agent had stopped.
namespace ClaudeRecords {
inline constexpr std::array<std::string_view, 2> completionStopReasons{"end_turn", "stop_sequence"};
// Newer logs leave every stop reason null. This system record follows
// finished turns, but only long ones.
inline constexpr std::string_view turnEndSubtype = "turn_duration";
// Written when the agent stops with Stop hooks configured; with no hook
// error the agent was let stop, with one it may have been sent on.
inline constexpr std::string_view stopHookSubtype = "stop_hook_summary";
// Background work reporting back in the user's role: it starts a turn of
// its own when the agent was idle.
inline constexpr std::string_view notificationPrefix = "<task-notification>";

void consume(TaskLifecycle& life, simdjson::dom::object record);
} // namespace ClaudeRecords

} // namespace rede
