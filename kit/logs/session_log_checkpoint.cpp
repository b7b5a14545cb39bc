#include "kit/logs/session_log_checkpoint.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/model/task_keyed_json.hpp"

#include <algorithm>

namespace rede {
namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

constexpr auto dateStyle = DateStyle::secondsSinceReference;

[[noreturn]] void fail() { throw ProtocolError(ProtocolError::malformed); }

JSONValue encodeSet(const SessionLogState::TextSet& set) {
    std::vector<std::string> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    Array out;
    out.reserve(sorted.size());
    for (auto& item : sorted) out.emplace_back(std::move(item));
    return out;
}

const JSONValue* find(const Object& o, std::string_view key) {
    const auto it = o.find(key);
    if (it == o.end() || it->second.isNull()) return nullptr;
    return &it->second;
}

const JSONValue& require(const Object& o, std::string_view key) {
    const auto it = o.find(key);
    if (it == o.end()) fail();
    return it->second;
}

std::string text(const JSONValue& v) {
    const auto* s = v.stringValue();
    if (!s) fail();
    return *s;
}

bool boolean(const JSONValue& v) {
    const auto b = v.boolValue();
    if (!b) fail();
    return *b;
}

std::int64_t integer(const JSONValue& v) {
    const auto n = v.numberValue();
    if (!n) fail();
    const auto i = exactInt64(*n);
    if (!i) fail();
    return *i;
}

const Array& array(const JSONValue& v) {
    const auto* a = v.arrayValue();
    if (!a) fail();
    return *a;
}

SessionLogState::TextSet textSet(const JSONValue& v) {
    SessionLogState::TextSet out;
    for (const auto& item : array(v)) out.insert(text(item));
    return out;
}

// The same rules as above, read straight from simdjson. Numbers pass through
// a double, as they do on the way into a JSONValue.
namespace direct {

namespace dom = simdjson::dom;
using Type = dom::element_type;

// Every wanted key's value in one pass over the object; of duplicate keys the
// last wins, as in a JSONValue object.
template <std::size_t N>
class Fields {
public:
    Fields(dom::object object, const std::array<std::string_view, N>& keys) {
        for (const auto field : object) {
            for (std::size_t i = 0; i < N; ++i) {
                if (field.key == keys[i]) {
                    values_[i] = field.value;
                    present_[i] = true;
                    break;
                }
            }
        }
    }
    // A present null reads like a missing key.
    std::optional<dom::element> find(std::size_t i) const {
        if (!present_[i] || values_[i].is_null()) return std::nullopt;
        return values_[i];
    }
    dom::element require(std::size_t i) const {
        if (!present_[i]) fail();
        return values_[i];
    }
    dom::element requireNonNull(std::size_t i) const {
        const auto value = find(i);
        if (!value) fail();
        return *value;
    }

private:
    std::array<dom::element, N> values_{};
    std::array<bool, N> present_{};
};

std::string_view text(dom::element v) {
    if (v.type() != Type::STRING) fail();
    return v.get_string().value_unsafe();
}

bool boolean(dom::element v) {
    if (v.type() != Type::BOOL) fail();
    return v.get_bool().value_unsafe();
}

double number(dom::element v) {
    switch (v.type()) {
    case Type::INT64: return static_cast<double>(v.get_int64().value_unsafe());
    case Type::UINT64: return static_cast<double>(v.get_uint64().value_unsafe());
    case Type::DOUBLE: return v.get_double().value_unsafe();
    default: fail();
    }
}

std::int64_t integer(dom::element v) {
    const auto i = exactInt64(number(v));
    if (!i) fail();
    return *i;
}

dom::array array(dom::element v) {
    if (v.type() != Type::ARRAY) fail();
    return dom::array(v);
}

dom::object object(dom::element v) {
    if (v.type() != Type::OBJECT) fail();
    return dom::object(v);
}

SessionLogState::TextSet textSet(dom::element v) {
    const dom::array items = array(v);
    SessionLogState::TextSet out;
    out.reserve(items.size());
    for (const auto item : items) out.emplace(text(item));
    return out;
}

std::optional<std::string> optionalText(std::optional<dom::element> v) {
    if (!v) return std::nullopt;
    return std::string(text(*v));
}

std::optional<std::int64_t> optionalInteger(std::optional<dom::element> v) {
    if (!v) return std::nullopt;
    return integer(*v);
}

std::optional<Date> optionalDate(std::optional<dom::element> v) {
    if (!v) return std::nullopt;
    return Date{number(*v)};
}

constexpr std::array<std::string_view, 2> waitingKeys{"kind", "prompt"};
constexpr std::array<std::string_view, 2> failureKeys{"summary", "code"};
constexpr std::array<std::string_view, 17> taskKeys{
    "id", "agent", "title", "project", "branch", "status", "progress", "step", "waiting", "error", "source",
    "steps_done", "steps_total", "started_at", "updated_at", "finished_at", "elapsed_s"};

enum TaskKey : std::size_t {
    id, agentKey, title, project, branchKey, status, progress, step, waiting, error, source, stepsDone, stepsTotal,
    startedAt, updatedAt, finishedAt, elapsedS
};

RedeTask task(dom::element v) {
    const Fields f(object(v), taskKeys);
    RedeTask task;
    task.id = text(f.requireNonNull(id));
    const auto agent = agentFromRawValue(text(f.requireNonNull(agentKey)));
    if (!agent) fail();
    task.agent = *agent;
    task.title = text(f.requireNonNull(title));
    task.project = text(f.requireNonNull(project));
    task.branch = optionalText(f.find(branchKey));
    task.status = text(f.requireNonNull(status));
    if (const auto p = f.find(progress)) task.progress = number(*p);
    task.step = optionalText(f.find(step));
    if (const auto w = f.find(waiting)) {
        const Fields waitingFields(object(*w), waitingKeys);
        const auto kind = waitingKindFromRawValue(text(waitingFields.requireNonNull(0)));
        if (!kind) fail();
        task.waiting = Waiting{*kind, std::string(text(waitingFields.requireNonNull(1)))};
    }
    if (const auto e = f.find(error)) {
        const Fields failureFields(object(*e), failureKeys);
        task.error = TaskFailure{std::string(text(failureFields.requireNonNull(0))), optionalText(failureFields.find(1))};
    }
    task.source = optionalText(f.find(source));
    task.stepsDone = optionalInteger(f.find(stepsDone));
    task.stepsTotal = optionalInteger(f.find(stepsTotal));
    task.startedAt = optionalDate(f.find(startedAt));
    task.updatedAt = Date{number(f.requireNonNull(updatedAt))};
    task.finishedAt = optionalDate(f.find(finishedAt));
    task.elapsedS = integer(f.requireNonNull(elapsedS));
    return task;
}

} // namespace direct

} // namespace

JSONValue SessionLogCheckpoint::encode(const SessionLogState& s) {
    Object o;
    o.emplace("agent", rawValue(s.agent));
    Array tasks;
    tasks.reserve(s.tasks.size());
    for (const auto& task : s.tasks) tasks.emplace_back(encodeKeyed(task, dateStyle));
    o.emplace("tasks", std::move(tasks));
    o.emplace("malformedLines", s.malformedLines);
    o.emplace("sessionID", s.sessionID);
    o.emplace("cwd", s.cwd);
    if (s.branch) o.emplace("branch", *s.branch);
    o.emplace("ignored", s.ignored);
    if (s.current) o.emplace("current", *s.current);
    o.emplace("titled", s.titled);
    if (s.turnID) o.emplace("turnID", *s.turnID);
    o.emplace("seenTurns", encodeSet(s.seenTurns));
    o.emplace("seenMessages", encodeSet(s.seenMessages));
    o.emplace("blockingTools", encodeSet(s.blockingTools));
    o.emplace("pendingTools", encodeSet(s.pendingTools));
    o.emplace("usesTurnEvents", s.usesTurnEvents);
    if (s.cursorPromptCount) o.emplace("cursorPromptCount", *s.cursorPromptCount);
    if (s.cursorOrdinals) {
        Array ordinals;
        ordinals.reserve(s.cursorOrdinals->size());
        for (auto n : *s.cursorOrdinals) ordinals.emplace_back(n);
        o.emplace("cursorOrdinals", std::move(ordinals));
    }
    return o;
}

SessionLogState SessionLogCheckpoint::decode(const JSONValue& checkpoint) {
    const Object* o = checkpoint.objectValue();
    if (!o) fail();
    SessionLogState s;
    const auto agent = agentFromRawValue(text(require(*o, "agent")));
    if (!agent) fail();
    s.agent = *agent;
    for (const auto& task : array(require(*o, "tasks"))) {
        const Object* taskObject = task.objectValue();
        if (!taskObject) fail();
        s.tasks.push_back(decodeKeyedTask(*taskObject, dateStyle));
    }
    s.malformedLines = integer(require(*o, "malformedLines"));
    s.sessionID = text(require(*o, "sessionID"));
    s.cwd = text(require(*o, "cwd"));
    if (const auto* v = find(*o, "branch")) s.branch = text(*v);
    s.ignored = boolean(require(*o, "ignored"));
    if (const auto* v = find(*o, "current")) s.current = integer(*v);
    s.titled = boolean(require(*o, "titled"));
    if (const auto* v = find(*o, "turnID")) s.turnID = text(*v);
    s.seenTurns = textSet(require(*o, "seenTurns"));
    s.seenMessages = textSet(require(*o, "seenMessages"));
    s.blockingTools = textSet(require(*o, "blockingTools"));
    s.pendingTools = textSet(require(*o, "pendingTools"));
    s.usesTurnEvents = boolean(require(*o, "usesTurnEvents"));
    if (const auto* v = find(*o, "cursorPromptCount")) s.cursorPromptCount = integer(*v);
    if (const auto* v = find(*o, "cursorOrdinals")) {
        s.cursorOrdinals.emplace();
        for (const auto& n : array(*v)) s.cursorOrdinals->push_back(integer(n));
    }
    return s;
}

SessionLogState SessionLogCheckpoint::decode(simdjson::dom::element checkpoint) {
    enum Key : std::size_t {
        agent, tasks, malformedLines, sessionID, cwd, branch, ignored, current, titled, turnID, seenTurns,
        seenMessages, blockingTools, pendingTools, usesTurnEvents, cursorPromptCount, cursorOrdinals
    };
    static_assert(keys[cursorOrdinals] == "cursorOrdinals" && keys[usesTurnEvents] == "usesTurnEvents");
    const direct::Fields f(direct::object(checkpoint), keys);
    SessionLogState s;
    const auto parsedAgent = agentFromRawValue(direct::text(f.require(agent)));
    if (!parsedAgent) fail();
    s.agent = *parsedAgent;
    const auto taskItems = direct::array(f.require(tasks));
    s.tasks.reserve(taskItems.size());
    for (const auto task : taskItems) s.tasks.push_back(direct::task(task));
    s.malformedLines = direct::integer(f.require(malformedLines));
    s.sessionID = direct::text(f.require(sessionID));
    s.cwd = direct::text(f.require(cwd));
    s.branch = direct::optionalText(f.find(branch));
    s.ignored = direct::boolean(f.require(ignored));
    s.current = direct::optionalInteger(f.find(current));
    s.titled = direct::boolean(f.require(titled));
    s.turnID = direct::optionalText(f.find(turnID));
    s.seenTurns = direct::textSet(f.require(seenTurns));
    s.seenMessages = direct::textSet(f.require(seenMessages));
    s.blockingTools = direct::textSet(f.require(blockingTools));
    s.pendingTools = direct::textSet(f.require(pendingTools));
    s.usesTurnEvents = direct::boolean(f.require(usesTurnEvents));
    s.cursorPromptCount = direct::optionalInteger(f.find(cursorPromptCount));
    if (const auto v = f.find(cursorOrdinals)) {
        const auto items = direct::array(*v);
        s.cursorOrdinals.emplace();
        s.cursorOrdinals->reserve(items.size());
        for (const auto n : items) s.cursorOrdinals->push_back(direct::integer(n));
    }
    return s;
}

} // namespace rede
