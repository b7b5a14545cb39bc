/*
 * Replays Codex records into a TaskLifecycle, one record per call. Session metadata sets identity
 * and location and can mark a whole log as ignored; other records are routed by type to the event
 * or response-item handler. Logs with turn events take their task bounds from them, and
 * `usesTurnEvents` then stops user messages from beginning tasks. `titled` keeps later texts from
 * replacing a title already set.
 */
#include "kit/logs/codex_records.hpp"

#include "kit/logs/json_record.hpp"
#include "kit/logs/tool_calls.hpp"
#include "kit/model/task_title.hpp"
#include "kit/platform/text.hpp"

namespace rede {
namespace {

using simdjson::dom::object;
using OptionalObject = std::optional<object>;

std::optional<std::string_view> textIn(const OptionalObject& o, std::string_view key) {
    return o ? record::text(*o, key) : std::nullopt;
}

std::optional<simdjson::dom::element> valueIn(const OptionalObject& o, std::string_view key) {
    simdjson::dom::element value;
    if (!o || o->at_key(key).get(value)) return std::nullopt;
    return value;
}

void sessionMeta(TaskLifecycle& life, const OptionalObject& payload, std::optional<Date> at) {
    auto& s = life.state();
    if (payload) {
        // The mere presence of a "subagent" key under `source` is enough. Nothing here clears the
        // flag, so later records of the log are dropped too.
        if (auto source = record::object(*payload, "source"); source && record::contains(*source, "subagent"))
            s.ignored = true;
    }
    if (s.ignored) return;
    // Once a task exists the id stays put. Before that, "id" wins over "session_id".
    if (s.tasks.empty()) {
        auto id = textIn(payload, "id");
        if (!id) id = textIn(payload, "session_id");
        if (id) s.sessionID = text::validUTF8(*id);
    }
    std::optional<std::string_view> branch;
    if (payload)
        if (auto git = record::object(*payload, "git")) branch = record::text(*git, "branch");
    life.applySessionMeta(textIn(payload, "cwd"), branch, at);
}

// When a turn started: RFC 3339 text, or (newer CLI logs) Unix seconds as a
// number. A number that cannot be a turn's start counts as missing: one at
// or before 1970 (an unset or damaged value, which would make the turn
// decades long), or one no RFC 3339 date could hold.
std::optional<Date> startedAt(const OptionalObject& payload) {
    const auto value = valueIn(payload, "started_at");
    if (!value) return std::nullopt;
    // Text is never retried as a number: if it does not parse as a date, the start counts as
    // missing.
    if (const auto text = record::text(*value)) return record::parseISODate(text);
    double seconds = 0;
    if (value->get_double().get(seconds)) return std::nullopt;
    constexpr double latest = 253'402'300'800.0; // 10000-01-01T00:00:00Z
    // Both bounds are exclusive. 1700000000 becomes 2023-11-14T22:13:20Z, while 0 is refused and
    // the caller uses the record's own timestamp.
    if (!(seconds > 0 && seconds < latest)) return std::nullopt;
    return Date::fromUnix(seconds);
}

// A user's text that may title or begin a task; `clean` is its clean form.
void userMessage(TaskLifecycle& life, std::optional<std::string_view> clean, Date at, bool fromEvent) {
    auto& s = life.state();
    if (clean && TaskTitle::isInterruption(*clean)) {
        if (life.hasOpenTask()) life.finish(TaskStatus::cancelled, at);
        return;
    }
    auto candidate = TaskLifecycle::titleCandidate(clean);
    if (!candidate) return;
    if (fromEvent) {
        // With turn events in use, a message that arrives between turns neither begins a task nor
        // sets a title.
        if (s.usesTurnEvents && !life.hasOpenTask()) return;
        // Without turn events, a message begins a task when none is open or when the title is
        // already taken. If a task is open but untitled, the message only titles it.
        if (!life.hasOpenTask() || (!s.usesTurnEvents && s.titled)) life.beginTask(at, std::nullopt, std::nullopt);
    } else {
        // Unlike an event, a response item never splits an open task, so a prompt seen first as an
        // event and then again here does not count twice.
        if (!s.usesTurnEvents && !life.hasOpenTask()) life.beginTask(at, std::nullopt, std::nullopt);
    }
    if (s.titled) return;
    life.setTitle(std::move(*candidate), at);
    // Marked only with a task open, so a title offered while none is open does not block the next
    // one.
    if (life.hasOpenTask()) s.titled = true;
}

void eventMessage(TaskLifecycle& life, const OptionalObject& payload, std::string_view kind,
                  std::optional<std::string_view> timestamp) {
    auto& s = life.state();
    std::optional<TaskStatus> end;
    if (kind == "task_complete")
        end = TaskStatus::done;
    else if (kind == "turn_aborted")
        end = TaskStatus::cancelled;
    else if (kind == "task_failed")
        end = TaskStatus::failed;
    else if (kind != "task_started" && kind != "user_message" && kind != "item_completed")
        return;

    const auto date = record::parseISODate(timestamp);
    if (!date) return;
    const Date at = *date;

    if (end) {
        const auto turn = textIn(payload, "turn_id");
        // An end is refused only when both ids are known and differ: a late end for turn "a" does
        // not close turn "b". With either id missing, it applies to whatever is open.
        if (turn && s.turnID && *turn != *s.turnID) return;
        life.finish(*end, at);
    } else if (kind == "task_started") {
        // Set even when the turn proves to be a repeat below, since the log is then known to carry
        // turn events.
        s.usesTurnEvents = true;
        const auto turn = textIn(payload, "turn_id");
        std::optional<std::string> turnID;
        if (turn) {
            turnID = text::validUTF8(*turn);
            // A repeated start returns before `turnID` is replaced, so the running turn can still
            // be matched with its end.
            if (!s.seenTurns.insert(*turnID).second) return;
        }
        s.turnID = std::move(turnID);
        const Date start = startedAt(payload).value_or(at);
        life.beginTask(start, std::nullopt, std::nullopt);
    } else if (kind == "user_message") {
        const auto message = textIn(payload, "message");
        userMessage(life, message ? std::optional(TaskTitle::clean(*message)) : std::nullopt, at, true);
    } else { // item_completed
        const auto item = payload ? record::object(*payload, "item") : std::nullopt;
        // A completed item can only title a task, never begin one, and it gives way to a title
        // already set.
        if (!item || record::text(*item, "type") != "UserMessage" || s.titled) return;
        auto candidate = TaskLifecycle::titleCandidate(record::messageClean(valueIn(item, "content")));
        if (!candidate) return;
        life.setTitle(std::move(*candidate), at);
        if (life.hasOpenTask()) s.titled = true;
    }
}

void responseItem(TaskLifecycle& life, const OptionalObject& payload, std::string_view kind,
                  std::optional<std::string_view> timestamp) {
    const bool call = kind == "function_call" || kind == "custom_tool_call";
    const bool output = kind == "function_call_output" || kind == "custom_tool_call_output";
    const bool userText = kind == "message" && textIn(payload, "role") == "user";
    // Leaves before the date is parsed, which spares that work for response items that act on no
    // task.
    if (!call && !output && !userText) return;

    const auto date = record::parseISODate(timestamp);
    if (!date) return;

    if (userText) {
        userMessage(life, record::messageClean(valueIn(payload, "content")), *date, false);
    } else if (call) {
        // The two call kinds are not told apart here: "arguments" is tried first, then "input",
        // and with neither the call goes on with empty text.
        auto arguments = textIn(payload, "arguments");
        if (!arguments) arguments = textIn(payload, "input");
        ToolCalls::handleToolCall(life, textIn(payload, "name").value_or(ToolCalls::unknownToolName),
                                  textIn(payload, "call_id"), ToolCalls::Input(arguments.value_or("")), *date);
    } else {
        ToolCalls::handleToolOutput(life, textIn(payload, "call_id"), *date);
    }
}

} // namespace

void CodexRecords::consume(TaskLifecycle& life, object record) {
    const auto type = record::text(record, "type").value_or("");
    const OptionalObject payload = record::object(record, "payload");
    const auto timestamp = record::text(record, "timestamp");

    // Handled ahead of the `ignored` check because this is where the flag is set. The date may be
    // missing here, unlike in the branches below.
    if (type == "session_meta") {
        sessionMeta(life, payload, record::parseISODate(timestamp));
        return;
    }
    auto& s = life.state();
    if (s.ignored) return;

    // Dates are read only for records that act on a task; a record without
    // one is dropped either way.
    if (type == "turn_context") {
        const auto date = record::parseISODate(timestamp);
        if (!date) return;
        // The directory is stored only when present and different, but `refreshLocation` runs for
        // each dated turn context.
        if (auto cwd = textIn(payload, "cwd"); cwd && *cwd != s.cwd) s.cwd = text::validUTF8(*cwd);
        life.refreshLocation(*date);
        return;
    }
    const auto kind = textIn(payload, "type").value_or("");
    if (type == "event_msg")
        eventMessage(life, payload, kind, timestamp);
    else if (type == "response_item")
        responseItem(life, payload, kind, timestamp);
}

} // namespace rede
