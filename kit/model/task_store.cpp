/*
 * Keeps the phone's task map in step with a stream of numbered messages. A snapshot builds a fresh
 * map, a delta edits a copy of the current one, and a heartbeat or error message brings no tasks.
 * Each message is checked and its results are built in locals, where a thrown ProtocolError costs
 * nothing; only then are the members written, by swaps and plain assignments. That split is what
 * keeps a rejected message from changing the store, so new checks belong before the first write.
 */
#include "kit/model/task_store.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"

namespace rede {
namespace {

[[noreturn]] void fail(ProtocolError::Code code) { throw ProtocolError(code); }

// The stored task a delta entry changes. Throws for an entry without a text
// "i" and for a short id that names several tasks, or none without an "a".
TaskStore::Tasks::iterator entryTarget(const JSONValue::Object& entry, TaskStore::Tasks& tasks) {
    if (entry.empty()) {
        fail(ProtocolError::malformed);
    }
    const auto shortID = entry.find(TaskCodec::Key::shortID);
    if (shortID == entry.end() || shortID->second.stringValue() == nullptr) {
        fail(ProtocolError::malformed);
    }
    const std::string& wanted = *shortID->second.stringValue();
    const auto agentEntry = entry.find(TaskCodec::Key::agent);
    const bool hasAgent = agentEntry != entry.end();
    // An "a" that is not a text matches no task.
    const std::string* agentCode = hasAgent ? agentEntry->second.stringValue() : nullptr;

    auto match = tasks.end();
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        const RedeTask& task = it->second;
        if (task.shortID() != wanted) {
            continue;
        }
        // An "a" narrows the search to one agent, so two agents may hold tasks with the same short
        // id.
        if (hasAgent && (agentCode == nullptr || code(task.agent) != *agentCode)) {
            continue;
        }
        if (match != tasks.end()) {
            fail(ProtocolError::ambiguousID);
        }
        match = it;
    }
    // With an "a", no match means a new task and the caller gets end(). Without one there is no
    // agent to create it for.
    if (match == tasks.end() && !hasAgent) {
        fail(ProtocolError::ambiguousID);
    }
    return match;
}

void applyEntry(const JSONValue::Object& entry, TaskStore::Tasks& working, Diagnostics& log) {
    const auto target = entryTarget(entry, working);
    if (target == working.end()) {
        RedeTask task = TaskCodec::expand(entry, log);
        // The id is copied first because the task itself is moved into the map by the same call.
        std::string id = task.id;
        working.insert_or_assign(std::move(id), std::move(task));
        return;
    }
    // The stored task is turned back into wire form so that the entry's keys can overwrite its
    // own. Keys the entry leaves out keep their stored values, and the merged object passes
    // through the same expand step as a new task.
    JSONValue::Object merged = TaskCodec::compact(target->second);
    for (const auto& [key, value] : entry) {
        merged.insert_or_assign(key, value);
    }
    RedeTask task = TaskCodec::expand(merged, log);
    // The entry's "i" and "a" match the stored task's, so the id stays.
    target->second = std::move(task);
}

// Takes a full id or a short id. Unlike an update, a removal that matches nothing or several tasks
// is ignored, not rejected.
void applyRemoval(std::string_view removed, TaskStore::Tasks& working) {
    auto found = working.end();
    for (auto it = working.begin(); it != working.end(); ++it) {
        if (it->first == removed || it->second.shortID() == removed) {
            if (found != working.end()) {
                return; // several matches: nothing is removed
            }
            found = it;
        }
    }
    if (found != working.end()) {
        working.erase(found);
    }
}

} // namespace

TaskStore::Tasks TaskStore::snapshotTasks(const Message& message, Diagnostics& log) const {
    if (!message.tasks || message.tasks->size() > snapshotLimit) {
        fail(ProtocolError::malformed);
    }
    Tasks next;
    for (const JSONValue::Object& entry : *message.tasks) {
        RedeTask task = TaskCodec::expand(entry, log);
        std::string id = task.id;
        // try_emplace leaves an existing key alone and reports false, so a repeated id rejects the
        // whole snapshot.
        if (!next.try_emplace(std::move(id), std::move(task)).second) {
            fail(ProtocolError::ambiguousID);
        }
    }
    return next;
}

std::optional<TaskStore::Tasks> TaskStore::deltaTasks(const Message& message, Diagnostics& log) const {
    const bool hasUpdates = message.up && !message.up->empty();
    const bool hasRemovals = message.rm && !message.rm->empty();
    if (!hasUpdates && !hasRemovals) {
        return std::nullopt;
    }
    // Entries edit a copy, so a throw halfway leaves tasks_ untouched. Each entry sees the result
    // of those before it.
    Tasks working = tasks_;
    if (hasUpdates) {
        for (const JSONValue::Object& entry : *message.up) {
            applyEntry(entry, working, log);
        }
    }
    // Removals run after updates, so a task named in both lists ends up removed.
    if (hasRemovals) {
        for (const std::string& removed : *message.rm) {
            applyRemoval(removed, working);
        }
    }
    return working;
}

bool TaskStore::apply(const Message& message, Date now, Diagnostics& log) {
    if (message.v != 1) {
        fail(ProtocolError::unsupportedVersion);
    }
    const auto kind = message.kind();
    if (!kind) {
        return false;
    }
    if (message.seq == 0) {
        fail(ProtocolError::malformed);
    }
    std::optional<TaskInventory> tallied;
    if (message.tally) {
        tallied = TaskInventory::fromTally(*message.tally);
        if (!tallied) {
            fail(ProtocolError::malformed);
        }
    }
    // After 4294967295 this is 0, which was rejected above, so only a snapshot can carry the
    // stream on from there.
    const std::uint32_t next = lastAppliedSeq_ + 1; // wraps to 0, which no message carries
    std::optional<Tasks> replacement;
    switch (*kind) {
    case MessageKind::snapshot:
        // A snapshot's seq is not compared with next: it replaces the task set, so it can restart
        // the stream after a gap.
        replacement = snapshotTasks(message, log);
        break;
    case MessageKind::delta:
        // With 7 applied last, only base 7 with seq 8 passes. Any other pair means the delta was
        // made against a state this store does not hold.
        if (!message.base || *message.base != lastAppliedSeq_ || message.seq != next) {
            fail(ProtocolError::gap);
        }
        replacement = deltaTasks(message, log);
        break;
    case MessageKind::heartbeat:
    case MessageKind::error:
        if (message.seq != next) {
            fail(ProtocolError::gap);
        }
        break;
    }
    if (message.more && *message.more < 0) {
        fail(ProtocolError::malformed);
    }

    // Everything that can allocate is built before the first write.
    std::optional<SourceHealthMap> sources;
    // A snapshot's sources replace the map, while other kinds update just the agents they name.
    // Without src the map stays as it is, even for a snapshot.
    if (message.src) {
        if (*kind == MessageKind::snapshot) {
            sources = *message.src;
        } else {
            sources = sources_;
            for (const auto& [agent, health] : *message.src) {
                sources->insert_or_assign(agent, health);
            }
        }
    }
    std::optional<std::string> macName = message.mac;

    if (replacement) {
        tasks_.swap(*replacement);
    }
    // A snapshot describes the whole state, so a missing count or tally resets the old one. In
    // other kinds a missing field means no change.
    if (*kind == MessageKind::snapshot) {
        more_ = message.more.value_or(0);
        inventory_ = tallied;
    } else {
        if (message.more) {
            more_ = *message.more;
        }
        if (tallied) {
            inventory_ = tallied;
        }
    }
    lastAppliedSeq_ = message.seq;
    if (sources) {
        sources_.swap(*sources);
    }
    if (macName) {
        macName_.swap(*macName);
    }
    clockSkew_ = static_cast<double>(message.ts) - now.unixSeconds();
    return true;
}

} // namespace rede
