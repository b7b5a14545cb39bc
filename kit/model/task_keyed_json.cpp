#include "kit/model/task_keyed_json.hpp"

#include "kit/model/protocol_error.hpp"

namespace rede {

namespace {

[[noreturn]] void malformed() { throw ProtocolError(ProtocolError::malformed); }

// A present null reads like a missing key, as optional fields expect.
const JSONValue* present(const JSONValue::Object& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.isNull()) return nullptr;
    return &it->second;
}

const JSONValue& required(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = present(object, key);
    if (!value) malformed();
    return *value;
}

const std::string& asString(const JSONValue& value) {
    const std::string* text = value.stringValue();
    if (!text) malformed();
    return *text;
}

double asNumber(const JSONValue& value) {
    const auto number = value.numberValue();
    if (!number) malformed();
    return *number;
}

std::int64_t asInt64(const JSONValue& value) {
    const auto integer = exactInt64(asNumber(value));
    if (!integer) malformed();
    return *integer;
}

const JSONValue::Object& asObject(const JSONValue& value) {
    const JSONValue::Object* object = value.objectValue();
    if (!object) malformed();
    return *object;
}

std::optional<std::string> optionalString(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = present(object, key);
    if (!value) return std::nullopt;
    return asString(*value);
}

std::optional<std::int64_t> optionalInt64(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = present(object, key);
    if (!value) return std::nullopt;
    return asInt64(*value);
}

JSONValue dateValue(Date date, DateStyle style) {
    if (style == DateStyle::iso8601) return JSONValue(formatRFC3339(date));
    return JSONValue(date.sinceReference);
}

Date readDate(const JSONValue& value, DateStyle style) {
    if (style == DateStyle::iso8601) return decodeISO8601Date(asString(value));
    return Date{asNumber(value)};
}

std::optional<Date> optionalDate(const JSONValue::Object& object, std::string_view key, DateStyle style) {
    const JSONValue* value = present(object, key);
    if (!value) return std::nullopt;
    return readDate(*value, style);
}

} // namespace

Date decodeISO8601Date(std::string_view text) {
    if (auto date = parseRFC3339(text, false)) return *date;
    if (auto date = parseRFC3339(text, true)) return *date;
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

Waiting decodeKeyedWaiting(const JSONValue::Object& object) {
    const auto kind = waitingKindFromRawValue(asString(required(object, "kind")));
    if (!kind) malformed();
    return Waiting{*kind, asString(required(object, "prompt"))};
}

TaskFailure decodeKeyedFailure(const JSONValue::Object& object) {
    return TaskFailure{asString(required(object, "summary")), optionalString(object, "code")};
}

RedeTask decodeKeyedTask(const JSONValue::Object& object, DateStyle style) {
    RedeTask task;
    task.id = asString(required(object, "id"));
    const auto agent = agentFromRawValue(asString(required(object, "agent")));
    if (!agent) malformed();
    task.agent = *agent;
    task.title = asString(required(object, "title"));
    task.project = asString(required(object, "project"));
    task.branch = optionalString(object, "branch");
    task.status = asString(required(object, "status"));
    if (const JSONValue* progress = present(object, "progress")) task.progress = asNumber(*progress);
    task.step = optionalString(object, "step");
    if (const JSONValue* waiting = present(object, "waiting")) task.waiting = decodeKeyedWaiting(asObject(*waiting));
    if (const JSONValue* error = present(object, "error")) task.error = decodeKeyedFailure(asObject(*error));
    task.source = optionalString(object, "source");
    task.stepsDone = optionalInt64(object, "steps_done");
    task.stepsTotal = optionalInt64(object, "steps_total");
    task.startedAt = optionalDate(object, "started_at", style);
    task.updatedAt = readDate(required(object, "updated_at"), style);
    task.finishedAt = optionalDate(object, "finished_at", style);
    task.elapsedS = asInt64(required(object, "elapsed_s"));
    return task;
}

} // namespace rede
