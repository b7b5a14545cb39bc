#pragma once

#include "kit/logs/task_lifecycle.hpp"

#include <simdjson.h>

#include <array>
#include <string_view>

namespace rede {

// Claude Code session records: each user prompt begins a task, assistant
// messages carry tool calls and end the turn, user messages carry results.
struct ClaudeRecords {
    ClaudeRecords() = delete;

    static constexpr std::array<std::string_view, 2> completionStopReasons{"end_turn", "stop_sequence"};

    static void consume(TaskLifecycle& life, simdjson::dom::object record);
};

} // namespace rede
