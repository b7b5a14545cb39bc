#pragma once

#include "kit/logs/task_lifecycle.hpp"

#include <simdjson.h>

namespace rede {

// Codex session records: turn events or user messages begin tasks, turn-end
// events finish them, tool calls go to ToolCalls.
namespace CodexRecords {
void consume(TaskLifecycle& life, simdjson::dom::object record);
} // namespace CodexRecords

} // namespace rede
