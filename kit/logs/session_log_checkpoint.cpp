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

} // namespace rede
