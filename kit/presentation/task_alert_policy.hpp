#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/presentation/task_alert_settings.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rede {

// One notification to schedule.
struct TaskAlert {
    enum class Interruption : std::uint8_t { active, passive };

    std::string identifier; // shared by every notification of one finished-task batch
    TaskAlertKind kind = TaskAlertKind::waiting;
    std::string title;
    std::string body;
    std::string thread;                // "rede.agent." + the agent's raw value
    std::optional<std::string> taskID; // absent for a notification of several tasks
    Interruption interruption = Interruption::active;
    bool sound = false;
    std::optional<Date> deliveryDate;
    std::int64_t completionCount = 0;
    std::vector<std::string> completionSummaries;

    friend bool operator==(const TaskAlert&, const TaskAlert&) = default;
};

std::string_view rawValue(TaskAlert::Interruption interruption); // "active", "passive"

struct TaskAlertEffects {
    std::vector<TaskAlertKind> haptics;
    std::vector<TaskAlert> notifications;
    friend bool operator==(const TaskAlertEffects&, const TaskAlertEffects&) = default;
};

// Which task changes alert the phone's user, and how. Remembers the last
// status of every task it saw and gathers one agent's finished tasks into one
// notification per minute.
class TaskAlertPolicy {
public:
    using States = std::map<std::string, std::string, std::less<>>;

    struct DoneBatch {
        std::string identifier;
        Date deadline;
        std::vector<std::string> summaries; // the last three bodies, oldest first
        std::int64_t count = 0;
        friend bool operator==(const DoneBatch&, const DoneBatch&) = default;
    };

    static constexpr double batchWindowSeconds = 60;
    static constexpr std::size_t summaryLimit = 3;
    static constexpr std::size_t bodyLimit = 300;

    TaskAlertPolicy() = default;
    explicit TaskAlertPolicy(States states) : states_(std::move(states)) {}

    // The phone's situation at one evaluation.
    struct Evaluation {
        bool unseenWaitingOnly = false; // a task never seen before alerts only when it waits
        bool enabled = true;            // the master switch
        bool foreground = false;        // the phone app is in the foreground
        bool onDesk = false;            // the phone lies on the desk
        TaskAlertSettings settings = TaskAlertSettings::defaults();
    };

    // `random` supplies the notification identifiers' UUIDs.
    TaskAlertEffects effects(std::span<const RedeTask> tasks, const Evaluation& how, Date now, crypto::Random& random);

    static std::string alertBody(const RedeTask& task, TaskAlertKind kind, bool hideDetails);

    void clearDoneBatches() { doneBatches_.clear(); }
    // Puts back a pending batch when it still has a future, a count and a summary.
    void restoreDoneBatch(Agent agent, std::string identifier, Date deadline, std::vector<std::string> summaries,
                          std::int64_t count, Date now);

    const States& states() const { return states_; }
    const std::map<Agent, DoneBatch>& doneBatches() const { return doneBatches_; }

private:
    States states_;
    std::map<Agent, DoneBatch> doneBatches_;
};

} // namespace rede
