#pragma once

#include "kit/logs/session_log_state.hpp"
#include "kit/logs/task_lifecycle.hpp"
#include "kit/model/json_value.hpp"
#include "kit/model/stable_id_allocator.hpp"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rede {

// Turns one agent's session log, fed one complete line at a time, into one
// task per user prompt. Its whole state can be saved and resumed after any line.
class SessionLogParser {
public:
    SessionLogParser(Agent agent, std::string_view sessionID);
    // A parser resuming from a decoded checkpoint; check isConsistent() before use.
    explicit SessionLogParser(SessionLogState state);

    // One line without its terminator. Lines that are not a JSON object are
    // counted in malformedLines; nothing is thrown.
    void consume(std::string_view line);
    // The same for a line followed by at least JSONLineReader::padding
    // readable bytes, which spares the JSON reader a copy of it.
    void consumePadded(std::string_view line);

    const std::vector<RedeTask>& tasks() const { return state_.tasks; }
    Agent agent() const { return state_.agent; }
    std::int64_t malformedLines() const { return state_.malformedLines; }
    const SessionLogState& state() const { return state_; }
    // Moves on whenever tasks() may have changed or moved: what was derived
    // from them at one revision holds while it stays.
    std::uint64_t revision() const { return revision_; }
    // Holds this session's ids in the shared allocator; a copy of it keeps
    // them there after the parser is gone.
    const StableIDAllocator::Lease& lease() const { return lease_; }

    // When every task finished before `oldest` and no line was malformed,
    // the latest finish: until the log grows, reading it shows nothing the
    // task window keeps. Absent otherwise, and for a log without tasks.
    std::optional<Date> settledBefore(Date oldest) const;

    // Called when a read has ended: gives back the room the task list grew
    // ahead of its tasks, and the derived location names. A watcher holds
    // one parser per log.
    void releaseIdleMemory();

    // Whether a decoded parser may be used: every task of its agent, one
    // that compact() takes as it is, and every date, its tasks' and the
    // pending reply's, one a log could give. On success its task ids are
    // bound again in the shared id allocator.
    bool isConsistent() const;

    // The checkpoint form: an object keyed by the field names.
    JSONValue encode() const;
    // Throws ProtocolError::malformed when a required key is missing or a
    // value has the wrong type.
    static SessionLogParser decode(const JSONValue& checkpoint);
    static SessionLogParser decode(simdjson::dom::element checkpoint);

private:
    void handle(std::optional<simdjson::dom::element> value);

    SessionLogState state_;
    LocationCache location_;
    std::uint64_t revision_ = 0;
    // Keeps this session's ids bound in the shared allocator while the
    // parser, or a copy of it, lives.
    mutable StableIDAllocator::Lease lease_;
};

} // namespace rede
