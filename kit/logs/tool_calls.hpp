#pragma once

#include "kit/logs/task_lifecycle.hpp"

#include <simdjson.h>

#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace rede {

// What tool calls and their outputs say about the open task: its step, plan
// progress and whether it waits for the user.
namespace ToolCalls {

inline constexpr std::array<std::string_view, 4> nonBlockingToolNames{
    "update_plan", "TodoWrite", "mcp__ccd_turn__update_plan", "request_user_input_async"};
inline constexpr std::array<std::string_view, 3> userInputToolNames{"request_user_input", "AskUserQuestion",
                                                                    "ExitPlanMode"};
inline constexpr std::array<std::string_view, 3> planStatuses{"pending", "in_progress", "completed"};

struct PlanTool {
    std::string_view name, itemsKey, textKey;
};
inline constexpr std::array<PlanTool, 3> planTools{{
    {"update_plan", "plan", "step"},
    {"TodoWrite", "todos", "content"},
    {"mcp__ccd_turn__update_plan", "items", "content"},
}};

inline constexpr std::string_view unknownToolName = "未知工具";
inline constexpr std::string_view callStepPrefix = "调用工具：";
inline constexpr std::string_view reviewPrompt = "等待确认计划";
inline constexpr std::string_view questionPrompt = "等待回答问题";

// A call's input: an object already read, JSON text still to be read
// (only plan tools read it), or nothing.
using Input = std::variant<std::monostate, simdjson::dom::object, std::string_view>;

void handleToolCall(TaskLifecycle& life, std::string_view name, std::optional<std::string_view> callID,
                    const Input& input, Date at);
void handleToolOutput(TaskLifecycle& life, std::optional<std::string_view> callID, Date at);

} // namespace ToolCalls

} // namespace rede
