/*
 * Converts the state of a log parser to a JSON tree and back. Encoding leaves out optional values
 * that are not set, and decoding looks those up with find while the rest go through require. Both
 * decode overloads run the same template, so a tree in memory and a document parsed by simdjson
 * follow one set of rules. Field names are shared through SessionLogCheckpoint::keys, which the
 * Key enum indexes by position.
 */
#include "kit/logs/session_log_checkpoint.hpp"

#include "kit/model/json_fields.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_keyed_json.hpp"

#include <algorithm>
#include <cmath>

namespace rede {
namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

// Used for writing and for reading tasks; if the two differed, every restored date would be
// misread.
constexpr auto dateStyle = DateStyle::secondsSinceReference;

// The order in which the set yields its items is not fixed, so they are sorted: equal states then
// encode to equal text.
JSONValue encodeSet(const SessionLogState::TextSet& set) {
    std::vector<std::string> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    Array out;
    out.reserve(sorted.size());
    for (auto& item : sorted) out.emplace_back(std::move(item));
    return out;
}

// Accepts either kind of node. Repeated items collapse into one, and order is lost, as it carries
// no meaning in a set.
template <typename Node>
SessionLogState::TextSet textSet(const Node& v) {
    const auto& items = JSONFields::array(v);
    SessionLogState::TextSet out;
    out.reserve(items.size());
    for (const auto& item : items) out.emplace(JSONFields::text(item));
    return out;
}

// The two overloads let decodeState call taskOf without knowing which kind of node it holds.
RedeTask taskOf(const JSONValue& v) { return decodeKeyedTask(JSONFields::object(v), dateStyle); }
RedeTask taskOf(JSONFields::Element v) { return decodeKeyedTask(v, dateStyle); }

// Each enumerator is the position of its name in SessionLogCheckpoint::keys, so a new key goes to
// the same place in both.
enum Key : std::size_t {
    agent,
    tasks,
    malformedLines,
    sessionID,
    cwd,
    branch,
    ignored,
    current,
    titled,
    turnID,
    seenTurns,
    seenMessages,
    blockingTools,
    pendingTools,
    usesTurnEvents,
    cursorPromptCount,
    cursorOrdinals,
    replyAt
};
// Here usesTurnEvents is 14, cursorOrdinals 16 and replyAt 17. A key inserted before them in just
// one of the lists shifts these positions and stops the build.
static_assert(SessionLogCheckpoint::keys[cursorOrdinals] == "cursorOrdinals" &&
              SessionLogCheckpoint::keys[replyAt] == "replyAt" &&
              SessionLogCheckpoint::keys[usesTurnEvents] == "usesTurnEvents");

// The one checkpoint decoder, for a tree and for a parsed document.
template <typename Tree, typename Node>
SessionLogState decodeState(const Node& checkpoint) {
    using namespace JSONFields;
    const JSONFields::Object<Tree, SessionLogCheckpoint::keys.size()> f(checkpoint, SessionLogCheckpoint::keys);
    SessionLogState s;
    const auto parsedAgent = agentFromRawValue(text(f.require(agent)));
    // malformed() must not return, since parsedAgent is dereferenced right after it.
    if (!parsedAgent) malformed();
    s.agent = *parsedAgent;
    const auto& taskItems = array(f.require(tasks));
    s.tasks.reserve(taskItems.size());
    for (const auto& task : taskItems) s.tasks.push_back(taskOf(task));
    s.malformedLines = integer(f.require(malformedLines));
    s.sessionID = text(f.require(sessionID));
    s.cwd = text(f.require(cwd));
    s.branch = optionalText(f.find(branch));
    s.ignored = boolean(f.require(ignored));
    s.current = optionalInteger(f.find(current));
    s.titled = boolean(f.require(titled));
    s.turnID = optionalText(f.find(turnID));
    s.seenTurns = textSet(f.require(seenTurns));
    s.seenMessages = textSet(f.require(seenMessages));
    s.blockingTools = textSet(f.require(blockingTools));
    s.pendingTools = textSet(f.require(pendingTools));
    s.usesTurnEvents = boolean(f.require(usesTurnEvents));
    s.cursorPromptCount = optionalInteger(f.find(cursorPromptCount));
    // An absent key leaves the list unset, while an empty array gives a list that is set and
    // empty; encode keeps the same distinction.
    if (const auto v = f.find(cursorOrdinals)) {
        const auto& items = array(*v);
        s.cursorOrdinals.emplace();
        s.cursorOrdinals->reserve(items.size());
        for (const auto& n : items) s.cursorOrdinals->push_back(integer(n));
    }
    if (const auto v = f.find(replyAt)) {
        const double seconds = number(*v);
        // NaN compares false with every other time and would upset later date comparisons, so a
        // value that is not finite rejects the whole checkpoint.
        if (!std::isfinite(seconds)) malformed();
        s.replyAt = Date{seconds};
    }
    return s;
}

} // namespace

// The names written here must match SessionLogCheckpoint::keys letter for letter. A mismatch in a
// required field makes decoding fail, while one in an optional field would silently drop its
// value.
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
    // Written as bare seconds since the reference date, which decodeState puts straight back into
    // a Date.
    if (s.replyAt) o.emplace("replyAt", s.replyAt->sinceReference);
    return o;
}

SessionLogState SessionLogCheckpoint::decode(const JSONValue& checkpoint) { return decodeState<JSONValue>(checkpoint); }

SessionLogState SessionLogCheckpoint::decode(simdjson::dom::element checkpoint) {
    return decodeState<JSONFields::Element>(checkpoint);
}

} // namespace rede
