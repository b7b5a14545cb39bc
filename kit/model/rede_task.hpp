#pragma once

#include "kit/platform/date.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

enum class Agent : std::uint8_t { codex, claude, cursor };
inline constexpr std::array<Agent, 3> allAgents{Agent::codex, Agent::claude, Agent::cursor};

std::string_view rawValue(Agent agent);    // "codex", "claude", "cursor"
std::string_view code(Agent agent);        // "x", "c", "u"
std::string_view displayName(Agent agent); // "Codex", "Claude Code", "Cursor"
std::optional<Agent> agentFromRawValue(std::string_view raw);
std::optional<Agent> agentFromCode(std::string_view code);

enum class TaskStatus : std::uint8_t { queued, running, waitingInput, done, failed, cancelled, unknown };
inline constexpr std::array<TaskStatus, 7> allTaskStatuses{
    TaskStatus::queued, TaskStatus::running,   TaskStatus::waitingInput, TaskStatus::done,
    TaskStatus::failed, TaskStatus::cancelled, TaskStatus::unknown};

std::string_view rawValue(TaskStatus status); // "queued", …, "waiting_input", …
std::string_view code(TaskStatus status);     // "q", "r", "w", "d", "f", "x", "unknown"
std::string_view label(TaskStatus status);    // "排队中", …
bool isTerminal(TaskStatus status);
std::optional<TaskStatus> taskStatusFromRawValue(std::string_view raw);
std::optional<TaskStatus> taskStatusFromCode(std::string_view code);

struct Waiting {
    enum class Kind : std::uint8_t { permission, question, review };
    Kind kind = Kind::permission;
    std::string prompt;
    friend bool operator==(const Waiting&, const Waiting&) = default;
};

std::string_view rawValue(Waiting::Kind kind); // "permission", "question", "review"
std::string_view code(Waiting::Kind kind);     // "p", "q", "r"
std::optional<Waiting::Kind> waitingKindFromRawValue(std::string_view raw);
std::optional<Waiting::Kind> waitingKindFromCode(std::string_view code);

struct TaskFailure {
    std::string summary;
    std::optional<std::string> code;
    friend bool operator==(const TaskFailure&, const TaskFailure&) = default;
};

// The task record every part of the system passes around.
struct RedeTask {
    static constexpr std::size_t titleLimit = 80;
    static constexpr std::size_t projectLimit = 40;
    static constexpr std::size_t branchLimit = 40;
    static constexpr std::size_t stepLimit = 120;
    static constexpr std::size_t promptLimit = 160;
    static constexpr std::size_t summaryLimit = 120;

    std::string id;
    Agent agent = Agent::codex;
    std::string title;
    std::string project;
    std::optional<std::string> branch;
    std::string status;
    std::optional<double> progress;
    std::optional<std::string> step;
    std::optional<std::int64_t> stepsDone;
    std::optional<std::int64_t> stepsTotal;
    std::optional<Waiting> waiting;
    std::optional<TaskFailure> error;
    std::optional<Date> startedAt;
    Date updatedAt;
    std::optional<Date> finishedAt;
    std::int64_t elapsedS = 0;
    std::optional<std::string> source;

    // The clipping constructor: stores the status's raw value and clips title,
    // project and step to their limits. Does not validate.
    static RedeTask make(std::string id, Agent agent, std::string_view title, std::string_view project,
                         TaskStatus status, std::optional<double> progress, std::optional<std::string_view> step,
                         std::optional<Date> startedAt, Date updatedAt, std::optional<Date> finishedAt,
                         std::int64_t elapsedS);

    // Throws ProtocolError::invalidTask at the first broken invariant.
    void validate() const;

    TaskStatus statusValue() const; // unknown for unrecognised texts
    std::optional<TaskStatus> knownStatus() const;
    bool isStatusUnknown() const;
    bool isActive() const;   // "running" or "waiting_input"
    bool isFinished() const; // "done", "failed" or "cancelled"

    // The last 8 characters of the id (the whole id when shorter).
    std::string_view shortID() const;

    // agent ":" first 4 bytes of SHA-256(agent NUL session NUL ordinal [NUL attempt]) in hex.
    // NUL characters of the session id hash as U+FFFD. ordinal, attempt ≥ 1,
    // else std::invalid_argument.
    static std::string hashedID(Agent agent, std::string_view sessionID, std::int64_t ordinal,
                                std::optional<std::int64_t> attempt = std::nullopt);

    friend bool operator==(const RedeTask&, const RedeTask&) = default;
};

} // namespace rede
