#pragma once

#include "kit/logs/task_lifecycle.hpp"

#include <simdjson.h>

#include <array>
#include <string_view>

namespace rede {

// Claude Code session records: each user prompt begins a task, assistant
// messages carry tool calls, user messages carry results, and the turn ends
// with a completion stop reason or a turn-duration system record.
struct ClaudeRecords {
    ClaudeRecords() = delete;

    static constexpr std::array<std::string_view, 2> completionStopReasons{"end_turn", "stop_sequence"};
    // Newer logs leave every stop reason null and write this system record
    // once per finished turn instead.
    static constexpr std::string_view turnEndSubtype = "turn_duration";

    static void consume(TaskLifecycle& life, simdjson::dom::object record);
};

} // namespace rede
