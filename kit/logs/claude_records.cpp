/*
 * Replays Claude Code records into a TaskLifecycle, one record per call. A record is first
 * gathered into a flat struct, then filtered, dated and passed to the user, assistant or system
 * handler. The handlers share `replyAt`, the time of a text reply that may prove to be the turn's
 * end, and the set of uuids already seen. Records must come in log order, since a reply is judged
 * by what follows it.
 */
#include "kit/logs/claude_records.hpp"

#include "kit/logs/json_record.hpp"
#include "kit/logs/tool_calls.hpp"
#include "kit/model/task_title.hpp"
#include "kit/platform/text.hpp"

#include <algorithm>

namespace rede {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// The fields of a record the handler reads, gathered in one pass over its keys.
struct ClaudeRecord {
    // Set when any of the sidechain, meta or compact-summary flags is true; such a record is
    // dropped before it touches the state.
    bool skipped = false;
    bool apiError = false;
    std::optional<simdjson::dom::array> hookErrors;
    std::optional<std::string_view> timestamp, sessionId, cwd, gitBranch, type, subtype, uuid;
    std::optional<object> message;
};

std::optional<std::string_view> textOf(element value) { return record::text(value); }

// Absent when the value has another JSON type.
template <typename T>
std::optional<T> valueAs(element value) {
    T out;
    // simdjson's `get` returns an error code, so a true result here means the type did not match.
    if (value.get(out)) return std::nullopt;
    return out;
}

bool trueOf(element value) {
    bool b = false;
    return !value.get(b) && b;
}

// The texts are views into the parsed document and must not outlive it. If a key repeats, its last
// value wins, except that `skipped` stays set once any flag was true.
ClaudeRecord gather(object r) {
    ClaudeRecord out;
    for (auto field : r) {
        const std::string_view key = field.key;
        if (key == "isSidechain" || key == "isMeta" || key == "isCompactSummary")
            out.skipped |= trueOf(field.value);
        else if (key == "timestamp")
            out.timestamp = textOf(field.value);
        else if (key == "sessionId")
            out.sessionId = textOf(field.value);
        else if (key == "cwd")
            out.cwd = textOf(field.value);
        else if (key == "gitBranch")
            out.gitBranch = textOf(field.value);
        else if (key == "type")
            out.type = textOf(field.value);
        else if (key == "subtype")
            out.subtype = textOf(field.value);
        else if (key == "uuid")
            out.uuid = textOf(field.value);
        else if (key == "isApiErrorMessage")
            out.apiError = trueOf(field.value);
        else if (key == "hookErrors")
            out.hookErrors = valueAs<simdjson::dom::array>(field.value);
        else if (key == "message")
            out.message = valueAs<object>(field.value);
    }
    return out;
}

bool blockOfType(object block, std::string_view type) { return record::text(block, "type") == type; }

// Inserts the uuid; false when it was seen before.
bool firstSight(SessionLogState& s, std::optional<std::string_view> uuid) {
    // A record without a uuid cannot be recognised as a repeat, so it is let through each time.
    if (!uuid) return true;
    return s.seenMessages.insert(text::validUTF8(*uuid)).second;
}

// A turn whose last answer was a text reply, with nothing after it but the
// next prompt, had ended there.
void finishAtReply(TaskLifecycle& life) {
    auto& s = life.state();
    // The turn ends at the reply, not at the prompt that revealed it: a reply at 10:00 followed by
    // a prompt at 10:30 gives a task that finished at 10:00.
    if (s.replyAt && life.hasOpenTask()) life.finish(TaskStatus::done, *s.replyAt);
    s.replyAt.reset();
}

void begin(TaskLifecycle& life, std::optional<std::string> title, Date at) {
    // Must precede `beginTask`, while the open task is still the one that replied.
    finishAtReply(life);
    life.beginTask(at, std::move(title), std::nullopt);
}

// The "<summary>" of a notification, as a title; absent when it has none.
std::optional<std::string> notificationTitle(std::optional<element> content) {
    const auto text = record::messageText(content);
    if (!text) return std::nullopt;
    return TaskLifecycle::titleCandidate(record::tagContent("summary", *text));
}

void userRecord(TaskLifecycle& life, const ClaudeRecord& r, std::optional<simdjson::dom::array> blocks, Date at) {
    auto& s = life.state();
    if (blocks) {
        bool results = false;
        for (auto element : *blocks) {
            // The unchecked access relies on `consume` passing `blocks` only when every element is
            // an object.
            object block = element.get_object().value_unsafe();
            if (!blockOfType(block, "tool_result")) continue;
            results = true;
            ToolCalls::handleToolOutput(life, record::text(block, "tool_use_id"), at);
        }
        // One tool result makes the whole record a carrier of results, so text beside it starts no
        // task. The pending reply is dropped because the agent's work went on after it.
        if (results) {
            s.replyAt.reset();
            return;
        }
    }
    std::optional<element> content;
    if (r.message) {
        element value;
        if (!r.message->at_key("content").get(value)) content = value;
    }
    const auto clean = record::messageClean(content);
    // Tested before the title, so an interruption ends the open task as cancelled and never begins
    // one of its own.
    if (clean && TaskTitle::isInterruption(*clean)) {
        if (life.hasOpenTask()) life.finish(TaskStatus::cancelled, at);
        s.replyAt.reset();
        return;
    }
    if (clean && clean->starts_with(ClaudeRecords::notificationPrefix)) {
        // Delivered inside a running turn, it is part of that turn's work.
        if (life.hasOpenTask() && !s.replyAt) return;
        // The uuid is stored only once the record is about to begin a task; a notification
        // absorbed by a running turn leaves no mark.
        if (!firstSight(s, r.uuid)) return;
        begin(life, notificationTitle(content), at);
        return;
    }
    auto candidate = TaskLifecycle::titleCandidate(clean);
    // Text that yields no title begins nothing, and a pending reply stays pending.
    if (!candidate) return;
    if (!firstSight(s, r.uuid)) return;
    begin(life, std::move(candidate), at);
}

void assistantRecord(TaskLifecycle& life, const ClaudeRecord& r, std::optional<simdjson::dom::array> blocks, Date at) {
    // Runs before any tool call is handed on, so a repeated record does not report its calls
    // twice.
    if (!firstSight(life.state(), r.uuid)) return;
    if (r.apiError) {
        life.finish(TaskStatus::failed, at);
        return;
    }
    bool toolUse = false;
    bool reply = false;
    if (blocks) {
        for (auto element : *blocks) {
            object block = element.get_object().value_unsafe();
            if (blockOfType(block, "text")) reply = true;
            if (!blockOfType(block, "tool_use")) continue;
            toolUse = true;
            ToolCalls::Input input;
            // Input that is missing or not an object leaves `input` at its default, and the call
            // is still reported.
            if (auto o = record::object(block, "input")) input = *o;
            ToolCalls::handleToolCall(life, record::text(block, "name").value_or(ToolCalls::unknownToolName),
                                      record::text(block, "id"), input, at);
        }
    }
    // Streamed logs write one block per record: a reply may still be followed
    // by a tool call of the same message, so it ends nothing by itself.
    auto& s = life.state();
    // Only the latest assistant record counts: a text block alone sets the time, while a tool
    // call, or a record with neither, clears it.
    if (reply && !toolUse && life.hasOpenTask())
        s.replyAt = at;
    else
        s.replyAt.reset();
    // A record with a tool call is not finished here even if it names a completion stop reason.
    if (toolUse || !r.message) return;
    const auto stop = record::text(*r.message, "stop_reason");
    const auto& reasons = ClaudeRecords::completionStopReasons;
    if (stop && std::find(reasons.begin(), reasons.end(), *stop) != reasons.end()) life.finish(TaskStatus::done, at);
}

// A stop hook that reports an error may have sent the agent on, and other
// system records say nothing about the turn.
void systemRecord(TaskLifecycle& life, const ClaudeRecord& r, Date at) {
    const bool turnEnd = r.subtype == ClaudeRecords::turnEndSubtype;
    // The error list must be present and empty. A missing or mistyped `hookErrors` does not count
    // as leave to stop.
    const bool letStop = r.subtype == ClaudeRecords::stopHookSubtype && r.hookErrors && r.hookErrors->size() == 0;
    if (!turnEnd && !letStop) return;
    if (!firstSight(life.state(), r.uuid)) return;
    life.finish(TaskStatus::done, at);
    life.state().replyAt.reset();
}

} // namespace

void ClaudeRecords::consume(TaskLifecycle& life, object raw) {
    const ClaudeRecord r = gather(raw);
    if (r.skipped) return;
    const auto date = record::parseISODate(r.timestamp);
    if (!date) return;
    auto& s = life.state();
    // The session id can change until the first task exists and is fixed from then on.
    if (s.tasks.empty() && r.sessionId) s.sessionID = text::validUTF8(*r.sessionId);
    // Runs ahead of the type check, so any dated record that was not skipped can update the
    // location, even of a type handled nowhere below.
    life.applySessionMeta(r.cwd, r.gitBranch, date);

    const auto type = r.type.value_or("");
    if (type == "system") {
        systemRecord(life, r, *date);
        return;
    }
    if (type != "user" && type != "assistant") return;
    std::optional<simdjson::dom::array> blocks;
    // Plain-string content, or an array with a non-object in it, leaves `blocks` unset;
    // `userRecord` then still reads the content as text.
    if (r.message)
        if (auto content = record::array(*r.message, "content"); content && record::allObjects(*content))
            blocks = content;
    if (type == "user")
        userRecord(life, r, blocks, *date);
    else
        assistantRecord(life, r, blocks, *date);
}

} // namespace rede
