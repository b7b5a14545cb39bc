#pragma once

#include "kit/logs/task_lifecycle.hpp"

#include <simdjson.h>

#include <array>
#include <optional>
#include <string_view>

namespace rede {

// Cursor transcripts: only the user's prompts are counted, each with a
// readable time becoming an "unknown" task with a fixed title, until the
// record that ends the agent's run finishes it.
namespace CursorRecords {

inline constexpr std::array<std::string_view, 5> cursorSkippedPrefixes{
    "The beginning of the above subagent result",
    "The above subagent result",
    "A subagent has completed",
    "The background shell command",
    "Briefly inform the user about the task result",
};
inline constexpr std::string_view title = "Cursor 任务（标题暂不可用）";
inline constexpr std::string_view step = "会话记录 · 无可靠状态信号";
// Written once the agent's whole run is over, subagents included, with the
// status "success" or "error"; never between prompts of a run.
inline constexpr std::string_view turnEndType = "turn_ended";

void consume(TaskLifecycle& life, simdjson::dom::object record);

} // namespace CursorRecords

} // namespace rede
