#include "kit/logs/session_log_parser.hpp"

#include "kit/logs/claude_records.hpp"
#include "kit/logs/codex_records.hpp"
#include "kit/logs/cursor_records.hpp"
#include "kit/logs/json_line_reader.hpp"
#include "kit/logs/json_record.hpp"
#include "kit/logs/session_log_checkpoint.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/stable_id_allocator.hpp"
#include "kit/model/task_codec.hpp"
#include "kit/platform/text.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace rede {

SessionLogParser::SessionLogParser(Agent agent, std::string_view sessionID) {
    state_.agent = agent;
    // File names are bytes; ids and checkpoints need text.
    state_.sessionID = text::validUTF8(sessionID);
}

SessionLogParser::SessionLogParser(SessionLogState state) : state_(std::move(state)) {}

void SessionLogParser::consume(std::string_view line) {
    if (line.empty()) return;
    handle(JSONLineReader::read(line));
}

void SessionLogParser::consumePadded(std::string_view line) {
    if (line.empty()) return;
    handle(JSONLineReader::readPadded(line));
}

void SessionLogParser::releaseIdleMemory() {
    if (state_.tasks.capacity() != state_.tasks.size()) {
        state_.tasks.shrink_to_fit();
        ++revision_;
    }
    // Derived names come back with the next record that needs them.
    location_ = LocationCache{};
}

std::optional<Date> SessionLogParser::settledBefore(Date oldest) const {
    if (state_.tasks.empty() || state_.malformedLines != 0) return std::nullopt;
    Date latest{-std::numeric_limits<double>::infinity()};
    for (const RedeTask& task : state_.tasks) {
        if (!task.isFinished()) return std::nullopt;
        // Without a finish date the window never shows a finished task.
        if (!task.finishedAt) continue;
        if (!(*task.finishedAt < oldest)) return std::nullopt;
        latest = std::max(latest, *task.finishedAt);
    }
    return latest;
}

void SessionLogParser::handle(std::optional<simdjson::dom::element> value) {
    ++revision_;
    simdjson::dom::object record;
    if (!value || value->get(record)) {
        ++state_.malformedLines;
        return;
    }
    TaskLifecycle life(state_, location_, &lease_);
    switch (state_.agent) {
    case Agent::codex:
        CodexRecords::consume(life, record);
        break;
    case Agent::claude:
        ClaudeRecords::consume(life, record);
        break;
    case Agent::cursor:
        CursorRecords::consume(life, record);
        break;
    }
}

bool SessionLogParser::isConsistent() const {
    const auto& s = state_;
    if (s.current && (*s.current < 0 || static_cast<std::uint64_t>(*s.current) >= s.tasks.size())) return false;
    // A count no log reaches; one more malformed line would overflow it.
    if (s.malformedLines < 0 || s.malformedLines == std::numeric_limits<std::int64_t>::max()) return false;
    // The next reply would finish the open task at this date.
    if (s.replyAt && !record::isRecordDate(*s.replyAt)) return false;
    if (s.cursorOrdinals) {
        // A prompt count below an ordinal in use would begin a task under an id a task holds.
        const auto highest = std::max_element(s.cursorOrdinals->begin(), s.cursorOrdinals->end());
        if (highest != s.cursorOrdinals->end() && s.cursorPromptCount.value_or(0) < *highest) return false;
    }
    std::vector<std::string> ids;
    ids.reserve(s.tasks.size());
    for (const auto& task : s.tasks) {
        if (task.agent != s.agent) return false;
        // Valid is not enough: a date no log could hold is shown as it is,
        // and one the wire cannot carry stops every publication to the phone.
        const bool datesFromALog = record::isRecordDate(task.updatedAt) &&
                                   (!task.startedAt || record::isRecordDate(*task.startedAt)) &&
                                   (!task.finishedAt || record::isRecordDate(*task.finishedAt));
        if (!datesFromALog) return false;
        try {
            TaskCodec::checkSendable(task);
        } catch (const ProtocolError&) {
            return false;
        }
        ids.push_back(task.id);
    }
    std::optional<std::span<const std::int64_t>> ordinals;
    if (s.cursorOrdinals) ordinals = std::span<const std::int64_t>(*s.cursorOrdinals);
    return StableIDAllocator::shared().restore(s.agent, s.sessionID, ids, ordinals, &lease_);
}

JSONValue SessionLogParser::encode() const { return SessionLogCheckpoint::encode(state_); }

SessionLogParser SessionLogParser::decode(const JSONValue& checkpoint) {
    return SessionLogParser(SessionLogCheckpoint::decode(checkpoint));
}

SessionLogParser SessionLogParser::decode(simdjson::dom::element checkpoint) {
    return SessionLogParser(SessionLogCheckpoint::decode(checkpoint));
}

} // namespace rede
