/*
 * Turns tool calls and their outputs into changes to the open task. A call first becomes the
 * current step; then, depending on its name, it is remembered as pending or blocking, updates plan
 * progress, or sets the task to waiting for the user. An output removes its call from those two
 * sets, and the task resumes once both are empty. The sets live in the lifecycle's state, and ids
 * pass through validUTF8 on both sides so that they match.
 */
#include "kit/logs/tool_calls.hpp"

#include "kit/logs/json_line_reader.hpp"
#include "kit/logs/json_record.hpp"
#include "kit/platform/text.hpp"

#include <algorithm>

namespace rede {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

const ToolCalls::PlanTool* planTool(std::string_view name) {
    for (const auto& tool : ToolCalls::planTools)
        if (tool.name == name) return &tool;
    return nullptr;
}

// Text is parsed only when this is called, and text that is not a JSON object gives nothing. A
// simdjson object is a view into its parser's document, so use the result before that parser reads
// again.
std::optional<simdjson::dom::object> inputObject(const ToolCalls::Input& input) {
    if (auto object = std::get_if<simdjson::dom::object>(&input)) return *object;
    if (auto textInput = std::get_if<std::string_view>(&input)) {
        if (auto value = JSONLineReader::readNested(*textInput)) {
            simdjson::dom::object object;
            if (!value->get(object)) return object;
        }
    }
    return std::nullopt;
}

// One item without text or with an unlisted status voids the whole plan. An empty plan is treated
// the same: progress is cleared, which also keeps the division below from meeting zero. Four items
// with one completed give 1, 4 and 0.25.
void applyPlan(TaskLifecycle& life, std::optional<simdjson::dom::array> items, std::string_view textKey, Date at) {
    std::int64_t count = 0;
    std::int64_t completed = 0;
    std::optional<std::string_view> activeText;
    bool valid = items && record::allObjects(*items);
    if (valid) {
        for (auto element : *items) {
            auto item = element.get_object().value_unsafe();
            const auto itemText = record::text(item, textKey);
            const auto status = record::text(item, "status").value_or("");
            if (!itemText || !listed(ToolCalls::planStatuses, status)) {
                valid = false;
                break;
            }
            ++count;
            if (status == "completed") ++completed;
            if (status == "in_progress" && !activeText) activeText = itemText;
        }
    }
    if (!valid || count == 0) {
        life.clearProgress(at);
        return;
    }
    std::optional<std::string> step;
    if (activeText) step = TaskLifecycle::clippedText(*activeText, RedeTask::stepLimit);
    life.updateCurrent(at, false, [&](RedeTask& t) {
        bool changed = assignChanged(t.stepsDone, completed);
        // Joined with |= because || would skip the later assignments after a first change.
        changed |= assignChanged(t.stepsTotal, count);
        changed |= assignChanged(t.progress, static_cast<double>(completed) / static_cast<double>(count));
        if (step) changed |= assignChanged(t.step, std::move(*step));
        return changed;
    });
}

} // namespace

void ToolCalls::handleToolCall(TaskLifecycle& life, std::string_view name, std::optional<std::string_view> callID,
                               const Input& input, Date at) {
    if (!life.hasOpenTask()) return;
    auto& state = life.state();

    std::string step(callStepPrefix);
    step.append(name);
    step = TaskLifecycle::clippedText(step, RedeTask::stepLimit);
    life.updateCurrent(at, true, [&](RedeTask& t) {
        // While a blocking call is open, status and waiting stay as they are and only the step
        // changes.
        if (state.blockingTools.empty()) {
            t.status = rawValue(state.pendingTools.empty() ? TaskStatus::running : TaskStatus::unknown);
            t.waiting.reset();
        }
        t.step = std::move(step);
        return true;
    });

    const bool userInput = listed(userInputToolNames, name);
    if (!userInput && !listed(nonBlockingToolNames, name)) {
        if (callID) state.pendingTools.emplace(text::validUTF8(*callID));
        if (state.blockingTools.empty()) life.markUnknown(at);
    }

    // Comes after the call step is set, so that the text of an active plan item replaces it.
    if (const PlanTool* plan = planTool(name)) {
        std::optional<simdjson::dom::array> items;
        if (auto object = inputObject(input)) items = record::array(*object, plan->itemsKey);
        applyPlan(life, items, plan->textKey, at);
    }

    if (userInput) {
        if (callID) state.blockingTools.emplace(text::validUTF8(*callID));
        const bool review = name == "ExitPlanMode";
        Waiting waiting{review ? Waiting::Kind::review : Waiting::Kind::question,
                        std::string(review ? reviewPrompt : questionPrompt)};
        life.updateCurrent(at, false, [&](RedeTask& t) {
            bool changed = assignChanged(t.status, rawValue(TaskStatus::waitingInput));
            // The prompt is copied before waiting is moved from.
            changed |= assignChanged(t.step, waiting.prompt);
            changed |= assignChanged(t.waiting, std::move(waiting));
            return changed;
        });
    }
}

void ToolCalls::handleToolOutput(TaskLifecycle& life, std::optional<std::string_view> callID, Date at) {
    if (!callID) return;
    life.touch(at);
    auto& state = life.state();
    if (state.blockingTools.empty() && state.pendingTools.empty()) return;
    const std::string id = text::validUTF8(*callID);
    // Both sets are erased from before the test; a combined || could leave the id in the second.
    const bool wasBlocking = state.blockingTools.erase(id) > 0;
    const bool wasPending = state.pendingTools.erase(id) > 0;
    if (!wasBlocking && !wasPending) return;
    // With calls a and b pending, the output of a resumes nothing; that of b then does.
    if (state.blockingTools.empty() && state.pendingTools.empty()) life.resumeRunning(at);
}

} // namespace rede
