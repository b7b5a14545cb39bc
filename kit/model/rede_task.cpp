/*
 * Holds the text tables for agents, statuses and waiting kinds, and builds, checks and identifies
 * tasks. RedeTask::make shortens long text but checks nothing; validate is the separate step that
 * throws on the first broken rule. Status is stored as text, so a value outside the table
 * survives, and the status queries either compare that text or look it up. hashedID produces ids
 * of the form that validate accepts and shortID cuts.
 */
#include "kit/model/rede_task.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/text.hpp"

#include <cmath>
#include <stdexcept>

namespace rede {

namespace {

struct AgentRow {
    std::string_view raw, code, displayName;
};
// The accessors index this table by enum value and lookup casts a row number back, so row order
// must match the enum.
constexpr std::array<AgentRow, 3> agentRows{{
    {"codex", "x", "Codex"},
    {"claude", "c", "Claude Code"},
    {"cursor", "u", "Cursor"},
}};

struct StatusRow {
    std::string_view raw, code, label;
};
// Codes are unique only within one table: "x" is cancelled here but codex among agents, and "r" is
// running here but review among kinds.
constexpr std::array<StatusRow, 7> statusRows{{
    {"queued", "q", "排队中"},
    {"running", "r", "运行中"},
    {"waiting_input", "w", "需要你"},
    {"done", "d", "已完成"},
    {"failed", "f", "失败"},
    {"cancelled", "x", "已取消"},
    {"unknown", "unknown", "状态未知"},
}};

struct KindRow {
    std::string_view raw, code;
};
constexpr std::array<KindRow, 3> kindRows{{
    {"permission", "p"},
    {"question", "q"},
    {"review", "r"},
}};

// Rows are in case order, so the first match is the one the lookups promise.
template <typename Enum, typename Rows, typename Field>
std::optional<Enum> lookup(const Rows& rows, Field field, std::string_view text) {
    // The match is exact and case-sensitive. field is a pointer to member, so one loop searches by
    // raw value, code or whichever column is passed.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].*field == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Every failed check throws the same code, so the error doesn't tell which rule was broken.
void require(bool condition) {
    if (!condition) throw ProtocolError(ProtocolError::invalidTask);
}

// An absent date passes; only a present one must be finite.
bool isFiniteDate(const std::optional<Date>& date) { return !date || std::isfinite(date->unixSeconds()); }

} // namespace

std::string_view rawValue(Agent agent) { return agentRows[static_cast<std::size_t>(agent)].raw; }
std::string_view code(Agent agent) { return agentRows[static_cast<std::size_t>(agent)].code; }
std::string_view displayName(Agent agent) { return agentRows[static_cast<std::size_t>(agent)].displayName; }
std::optional<Agent> agentFromRawValue(std::string_view raw) { return lookup<Agent>(agentRows, &AgentRow::raw, raw); }
std::optional<Agent> agentFromCode(std::string_view text) { return lookup<Agent>(agentRows, &AgentRow::code, text); }

std::string_view rawValue(TaskStatus status) { return statusRows[static_cast<std::size_t>(status)].raw; }
std::string_view code(TaskStatus status) { return statusRows[static_cast<std::size_t>(status)].code; }
std::string_view label(TaskStatus status) { return statusRows[static_cast<std::size_t>(status)].label; }
bool isTerminal(TaskStatus status) {
    return status == TaskStatus::done || status == TaskStatus::failed || status == TaskStatus::cancelled;
}
std::optional<TaskStatus> taskStatusFromRawValue(std::string_view raw) {
    return lookup<TaskStatus>(statusRows, &StatusRow::raw, raw);
}
std::optional<TaskStatus> taskStatusFromCode(std::string_view text) {
    return lookup<TaskStatus>(statusRows, &StatusRow::code, text);
}

std::string_view rawValue(Waiting::Kind kind) { return kindRows[static_cast<std::size_t>(kind)].raw; }
std::string_view code(Waiting::Kind kind) { return kindRows[static_cast<std::size_t>(kind)].code; }
std::optional<Waiting::Kind> waitingKindFromRawValue(std::string_view raw) {
    return lookup<Waiting::Kind>(kindRows, &KindRow::raw, raw);
}
std::optional<Waiting::Kind> waitingKindFromCode(std::string_view text) {
    return lookup<Waiting::Kind>(kindRows, &KindRow::code, text);
}

RedeTask RedeTask::make(std::string id, Agent agent, std::string_view title, std::string_view project,
                        TaskStatus status, std::optional<double> progress, std::optional<std::string_view> step,
                        std::optional<Date> startedAt, Date updatedAt, std::optional<Date> finishedAt,
                        std::int64_t elapsedS) {
    // Fields without a parameter, such as waiting and error, keep their defaults. A task made as
    // waiting_input or failed therefore needs its waiting or error set before validate accepts it.
    RedeTask task;
    task.id = std::move(id);
    task.agent = agent;
    task.title = text::clipped(title, titleLimit);
    task.project = text::clipped(project, projectLimit);
    task.status = std::string(rawValue(status));
    task.progress = progress;
    if (step) task.step = text::clipped(*step, stepLimit);
    task.startedAt = startedAt;
    task.updatedAt = updatedAt;
    task.finishedAt = finishedAt;
    task.elapsedS = elapsedS;
    return task;
}

void RedeTask::validate() const {
    // The id checks work on bytes: a valid id is ASCII, and for ASCII text
    // every byte is one character, so the outcome is the same as counting
    // characters (whatever precedes the 8 digits must be exactly "agent:").
    const std::string_view agentRaw = rawValue(agent);
    const std::string_view idView = id;
    // The size test comes first because it keeps the index of the colon inside the string.
    require(idView.size() > agentRaw.size() && idView.starts_with(agentRaw) && idView[agentRaw.size()] == ':');
    // Keeps the subtraction below from wrapping: "codex:a" has 7 bytes, and 7 - 8 is a huge
    // unsigned number.
    require(idView.size() >= 8);
    const std::string_view digits = idView.substr(idView.size() - 8);
    for (char c : digits) require(isLowerHex(c));
    // Rules out extra characters before the digits: "codex:x12345678" passes the checks above but
    // has 15 bytes, not 5 + 1 + 8 = 14.
    require(idView.size() == agentRaw.size() + 1 + 8);

    require(text::fitsIn(title, titleLimit));
    require(text::fitsIn(project, projectLimit));
    require(!branch || text::fitsIn(*branch, branchLimit));
    require(!step || text::fitsIn(*step, stepLimit));
    require(isFiniteDate(startedAt));
    require(isFiniteDate(updatedAt));
    require(isFiniteDate(finishedAt));
    require(!progress || (*progress >= 0.0 && *progress <= 1.0)); // NaN and ±∞ fail too
    require(elapsedS >= 0);
    require(!stepsDone || *stepsDone >= 0);
    require(!stepsTotal || *stepsTotal >= 0);
    require(!waiting || text::fitsIn(waiting->prompt, promptLimit));
    require(!error || text::fitsIn(error->summary, summaryLimit));
    // Compared as text, so a status outside the table passes validate and needs neither waiting
    // nor error.
    require(status != "waiting_input" || waiting.has_value());
    require(status != "failed" || error.has_value());
}

// Merges unrecognised text with the literal "unknown"; knownStatus keeps them apart by giving
// nullopt for the former.
TaskStatus RedeTask::statusValue() const { return knownStatus().value_or(TaskStatus::unknown); }

std::optional<TaskStatus> RedeTask::knownStatus() const { return taskStatusFromRawValue(status); }

bool RedeTask::isStatusUnknown() const { return statusValue() == TaskStatus::unknown; }

// Queued and unrecognised statuses are neither active nor finished, so the two queries aren't
// opposites.
bool RedeTask::isActive() const { return status == "running" || status == "waiting_input"; }

bool RedeTask::isFinished() const { return status == "done" || status == "failed" || status == "cancelled"; }

std::string_view RedeTask::shortID() const {
    // Ids are ASCII wherever a short id is taken (validated tasks), so bytes are characters.
    const std::string_view view = id;
    // The view points into id, so it is valid only while the task lives and its id is unchanged.
    // "codex:1a2b3c4d" gives "1a2b3c4d".
    return view.size() <= 8 ? view : view.substr(view.size() - 8);
}

std::string RedeTask::hashedID(Agent agent, std::string_view sessionID, std::int64_t ordinal,
                               std::optional<std::int64_t> attempt) {
    if (ordinal < 1 || (attempt && *attempt < 1)) {
        throw std::invalid_argument("hashedID: ordinal and attempt must be at least 1");
    }
    static constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
    const std::string_view agentRaw = rawValue(agent);

    std::string material;
    // The 48 spare bytes cover three separators and two numbers of up to 19 digits, 41 in all.
    // Replaced NULs may still make the string grow.
    material.reserve(agentRaw.size() + sessionID.size() + 48);
    material.append(agentRaw);
    // Separators keep field boundaries distinct: without them, session "a1" with ordinal 2 and
    // session "a" with ordinal 12 would both end in "a12".
    material.push_back('\0');
    for (char c : sessionID) {
        // A NUL inside the session id would pass for a separator: "s", NUL, "1" with ordinal 2
        // would hash the same bytes as "s" with ordinal 1 and attempt 2.
        if (c == '\0') {
            material.append(replacement);
        } else {
            material.push_back(c);
        }
    }
    material.push_back('\0');
    material.append(std::to_string(ordinal));
    // No attempt adds no separator either, so it hashes differently from attempt 1.
    if (attempt) {
        material.push_back('\0');
        material.append(std::to_string(*attempt));
    }

    const crypto::Digest digest = crypto::sha256(std::string_view(material));
    std::string result(agentRaw);
    result.push_back(':');
    // Four digest bytes give the eight hex digits that validate expects. With only 32 bits kept,
    // two different inputs can share an id.
    result += crypto::hex(crypto::ByteView(digest).first(4));
    return result;
}

} // namespace rede
