#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/model/task_inventory.hpp"
#include "kit/presentation/time_zone.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// The task board's rules: order, groups, counts and time captions of a task
// list. Everything is derived from `tasks()` on each call.
class TaskListPresentation {
public:
    explicit TaskListPresentation(std::vector<RedeTask> tasks) : tasks_(std::move(tasks)) {}

    const std::vector<RedeTask>& tasks() const { return tasks_; }

    // waiting_input 0, failed 1, running 2, done 3, queued 4, unknown and
    // unrecognised texts 5, cancelled 6.
    static int statusRank(const RedeTask& task);
    // The board order: by rank; inside a group the longest-running running
    // task first, then the newest reference date, then the smaller id.
    static bool areInIncreasingOrder(const RedeTask& a, const RedeTask& b);
    static std::vector<RedeTask> sorted(std::vector<RedeTask> tasks);

    std::vector<RedeTask> ordered() const;   // sorted, without cancelled tasks
    std::vector<RedeTask> cancelled() const; // only cancelled tasks, sorted
    std::vector<RedeTask> active() const;    // ordered: running, waiting_input, failed
    std::vector<RedeTask> inactive() const;  // ordered: the rest

    std::int64_t needsYouCount() const;
    std::int64_t runningCount() const;
    std::int64_t doneCount() const;
    std::int64_t otherCount() const;
    // The five counts of this list, unfiltered.
    TaskInventory inventory() const;

    static std::string_view timeLabel(const RedeTask& task);
    // The reference date of the task on the local clock: "HH:mm" on the day
    // of `now`, "M月d日" in its year, "yyyy/M/d" otherwise.
    static std::string timeText(const RedeTask& task, Date now, const TimeZone& zone);

    static std::optional<std::string> overflowNote(std::int64_t omitted);

private:
    std::vector<RedeTask> tasks_;
};

// The five counts of the visible tasks (what the Mac publishes as the tally).
TaskInventory makeTaskInventory(std::span<const RedeTask> tasks, bool includeCursor);

// Explains how the phone's list (`sent`) differs from the Mac's counts in
// `inventory`; nothing when they agree and nothing was left out.
std::optional<std::string> syncNote(const TaskInventory& inventory, const TaskListPresentation& sent,
                                    std::int64_t omitted);

} // namespace rede
