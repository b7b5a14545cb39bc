/*
 * Converts tasks, waiting prompts and failures to and from JSON objects with spelled-out keys.
 * Encoding starts with the required fields, then adds the optional ones that are set. Decoding
 * runs through templates, so one set of field rules serves both a JSONValue tree and a parsed
 * simdjson element, and fields are looked up by position in fixed key tables. The date style is
 * passed down from the entry points and must be the same for writing and reading. The task's own
 * validation is left to the caller.
 */
#include "kit/model/task_keyed_json.hpp"

#include "kit/model/json_fields.hpp"
#include "kit/model/protocol_error.hpp"

namespace rede {

namespace {

using namespace JSONFields;

JSONValue dateValue(Date date, DateStyle style) {
    if (style == DateStyle::iso8601) return JSONValue(formatRFC3339(date));
    return JSONValue(date.sinceReference);
}

template <typename Node>
Date readDate(const Node& value, DateStyle style) {
    // The style alone decides how the value is read; text in an object with numeric dates is not
    // tried as an ISO date.
    if (style == DateStyle::iso8601) return decodeISO8601Date(text(value));
    return Date{number(value)};
}

template <typename Maybe>
std::optional<Date> optionalDate(const Maybe& value, DateStyle style) {
    if (!value) return std::nullopt;
    return readDate(*value, style);
}

// The numbers passed to require() and find() are positions in these tables, so reordering one
// changes which field is read.
constexpr std::array<std::string_view, 2> waitingKeys{"kind", "prompt"};
constexpr std::array<std::string_view, 2> failureKeys{"summary", "code"};

template <typename Tree, typename From>
Waiting waitingFrom(const From& from) {
    const Object<Tree, 2> f(from, waitingKeys);
    const auto kind = waitingKindFromRawValue(text(f.require(0)));
    if (!kind) malformed();
    return Waiting{*kind, std::string(text(f.require(1)))};
}

template <typename Tree, typename From>
TaskFailure failureFrom(const From& from) {
    const Object<Tree, 2> f(from, failureKeys);
    // The code is looked up with find(), so a failure without one is accepted, matching an encoder
    // that leaves it out.
    return TaskFailure{std::string(text(f.require(0))), optionalText(f.find(1))};
}

constexpr std::array<std::string_view, 17> taskKeys{
    "id",    "agent",  "title",      "project",     "branch",     "status",     "progress",    "step",     "waiting",
    "error", "source", "steps_done", "steps_total", "started_at", "updated_at", "finished_at", "elapsed_s"};

// Each value is the position of its key in taskKeys, so both lists must keep the same order:
// updatedAt is 14, and taskKeys[14] is "updated_at".
enum TaskKey : std::size_t {
    id,
    agentKey,
    title,
    project,
    branch,
    status,
    progress,
    step,
    waiting,
    error,
    source,
    stepsDone,
    stepsTotal,
    startedAt,
    updatedAt,
    finishedAt,
    elapsedS
};

// The one task decoder, for the full task JSON and for checkpoints.
template <typename Tree, typename From>
RedeTask taskFrom(const From& from, DateStyle style) {
    const Object<Tree, taskKeys.size()> f(from, taskKeys);
    RedeTask task;
    task.id = text(f.require(id));
    const auto agent = agentFromRawValue(text(f.require(agentKey)));
    if (!agent) malformed();
    task.agent = *agent;
    task.title = text(f.require(title));
    task.project = text(f.require(project));
    task.branch = optionalText(f.find(branch));
    // Status stays plain text with no lookup, so an unfamiliar one is kept, whereas an unfamiliar
    // agent above is refused.
    task.status = text(f.require(status));
    if (const auto p = f.find(progress)) task.progress = number(*p);
    task.step = optionalText(f.find(step));
    if (const auto w = f.find(waiting)) task.waiting = waitingFrom<Tree>(*w);
    if (const auto e = f.find(error)) task.error = failureFrom<Tree>(*e);
    task.source = optionalText(f.find(source));
    // The two counts have keys of their own here and are not compared, unlike in the compact
    // reader, which clamps them.
    task.stepsDone = optionalInteger(f.find(stepsDone));
    task.stepsTotal = optionalInteger(f.find(stepsTotal));
    task.startedAt = optionalDate(f.find(startedAt), style);
    task.updatedAt = readDate(f.require(updatedAt), style);
    task.finishedAt = optionalDate(f.find(finishedAt), style);
    task.elapsedS = integer(f.require(elapsedS));
    return task;
}

} // namespace

Date decodeISO8601Date(std::string_view iso) {
    if (auto date = parseRFC3339(iso, false)) return *date;
    // The second attempt takes times with a fraction, such as 2024-05-01T08:30:00.250Z, after the
    // first has turned them down.
    if (auto date = parseRFC3339(iso, true)) return *date;
    malformed();
}

JSONValue::Object encodeKeyed(const Waiting& waiting) {
    return {
        {"kind", JSONValue(rawValue(waiting.kind))},
        {"prompt", JSONValue(waiting.prompt)},
    };
}

JSONValue::Object encodeKeyed(const TaskFailure& failure) {
    JSONValue::Object object{{"summary", JSONValue(failure.summary)}};
    if (failure.code) object.emplace("code", *failure.code);
    return object;
}

JSONValue::Object encodeKeyed(const RedeTask& task, DateStyle style) {
    // These seven are the fields taskFrom() fetches with require(), so they are written whatever
    // their value.
    JSONValue::Object object{
        {"id", JSONValue(task.id)},
        {"agent", JSONValue(rawValue(task.agent))},
        {"title", JSONValue(task.title)},
        {"project", JSONValue(task.project)},
        {"status", JSONValue(task.status)},
        {"updated_at", dateValue(task.updatedAt, style)},
        {"elapsed_s", JSONValue(task.elapsedS)},
    };
    if (task.branch) object.emplace("branch", *task.branch);
    if (task.progress) object.emplace("progress", *task.progress);
    if (task.step) object.emplace("step", *task.step);
    if (task.waiting) object.emplace("waiting", encodeKeyed(*task.waiting));
    if (task.error) object.emplace("error", encodeKeyed(*task.error));
    if (task.source) object.emplace("source", *task.source);
    if (task.stepsDone) object.emplace("steps_done", *task.stepsDone);
    if (task.stepsTotal) object.emplace("steps_total", *task.stepsTotal);
    if (task.startedAt) object.emplace("started_at", dateValue(*task.startedAt, style));
    if (task.finishedAt) object.emplace("finished_at", dateValue(*task.finishedAt, style));
    return object;
}

Waiting decodeKeyedWaiting(const JSONValue::Object& object) { return waitingFrom<JSONValue>(object); }

TaskFailure decodeKeyedFailure(const JSONValue::Object& object) { return failureFrom<JSONValue>(object); }

RedeTask decodeKeyedTask(const JSONValue::Object& object, DateStyle style) {
    return taskFrom<JSONValue>(object, style);
}

RedeTask decodeKeyedTask(const simdjson::dom::element& object, DateStyle style) {
    return taskFrom<Element>(object, style);
}

} // namespace rede
