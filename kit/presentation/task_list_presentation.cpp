/*
 * Orders, groups, counts and captions the tasks of a board, and words the notes on how the phone's
 * list differs from the Mac's. Nearly every rule starts from statusIndex, which selects a rank for
 * sorting, a column for counting, and a caption. The lists are filtered and sorted copies, so the
 * stored tasks keep their order. syncNote compares the counts of the list that was sent with those
 * supplied by the caller.
 */
#include "kit/presentation/task_list_presentation.hpp"

#include "kit/platform/saturating.hpp"
#include "kit/presentation/local_date_format.hpp"
#include "kit/presentation/task_order_keys.hpp"
#include "kit/presentation/task_visibility.hpp"

#include <algorithm>
#include <array>

namespace rede {
namespace {

// Indexed by statusIndex: queued … unknown, then unrecognised.
constexpr std::array<int, 8> rankByStatus{4, 2, 0, 3, 1, 6, 5, 5};
// Must equal the table's entry at index 5, because ordered and cancelled tell cancelled tasks
// apart by this rank.
constexpr int cancelledRank = 6;
// Must equal the table's entry at index 1, or the longest-running rule would apply to another
// group.
constexpr int runningRank = 2;

enum class Column { needsYou, running, done, other, cancelled };

Column column(const RedeTask& task) {
    switch (statusIndex(task)) {
    case 1:
        return Column::running;
    // Waiting and failed tasks share a column although their ranks differ: both ask something of
    // the user.
    case 2:
    case 4:
        return Column::needsYou;
    case 3:
        return Column::done;
    case 5:
        return Column::cancelled;
    default:
        return Column::other;
    }
}

// Covers the same indexes as the running and needsYou columns, so the two must change together.
bool isActiveIndex(std::size_t index) { return index == 1 || index == 2 || index == 4; }

Date boardReferenceDate(const RedeTask& task) { return task.finishedAt.value_or(task.updatedAt); }

} // namespace

int TaskListPresentation::statusRank(const RedeTask& task) { return rankByStatus[statusIndex(task)]; }

// Each key decides only when the ones before it are equal, which keeps this a valid ordering for
// the sort. Two running tasks of 90 and 40 seconds come out with 90 first, whatever their dates.
bool TaskListPresentation::areInIncreasingOrder(const RedeTask& a, const RedeTask& b) {
    const int rankA = statusRank(a);
    const int rankB = statusRank(b);
    if (rankA != rankB) {
        return rankA < rankB;
    }
    if (rankA == runningRank && a.elapsedS != b.elapsedS) {
        return a.elapsedS > b.elapsedS;
    }
    const double dateA = dateKey(boardReferenceDate(a));
    const double dateB = dateKey(boardReferenceDate(b));
    if (dateA != dateB) {
        return dateA > dateB;
    }
    // The id settles full ties, so the order does not depend on the input unless two tasks share
    // an id.
    return a.id < b.id;
}

std::vector<RedeTask> TaskListPresentation::sorted(std::vector<RedeTask> tasks) {
    std::ranges::stable_sort(tasks, areInIncreasingOrder);
    return tasks;
}

std::vector<RedeTask> TaskListPresentation::ordered() const {
    std::vector<RedeTask> kept;
    kept.reserve(tasks_.size());
    std::ranges::copy_if(tasks_, std::back_inserter(kept),
                         [](const RedeTask& task) { return statusRank(task) != cancelledRank; });
    return sorted(std::move(kept));
}

std::vector<RedeTask> TaskListPresentation::cancelled() const {
    std::vector<RedeTask> kept;
    std::ranges::copy_if(tasks_, std::back_inserter(kept),
                         [](const RedeTask& task) { return statusRank(task) == cancelledRank; });
    return sorted(std::move(kept));
}

std::vector<RedeTask> TaskListPresentation::active() const {
    std::vector<RedeTask> list = ordered();
    // Erasing keeps the remaining elements in sequence, so the list needs no second sort.
    std::erase_if(list, [](const RedeTask& task) { return !isActiveIndex(statusIndex(task)); });
    return list;
}

std::vector<RedeTask> TaskListPresentation::inactive() const {
    std::vector<RedeTask> list = ordered();
    std::erase_if(list, [](const RedeTask& task) { return isActiveIndex(statusIndex(task)); });
    return list;
}

// Counts cancelled tasks too, unlike ordered, so the sum of all columns is the size of the stored
// list.
TaskInventory TaskListPresentation::inventory() const {
    TaskInventory counts;
    for (const RedeTask& task : tasks_) {
        switch (column(task)) {
        case Column::needsYou:
            ++counts.needsYou;
            break;
        case Column::running:
            ++counts.running;
            break;
        case Column::done:
            ++counts.done;
            break;
        case Column::other:
            ++counts.other;
            break;
        case Column::cancelled:
            ++counts.cancelled;
            break;
        }
    }
    return counts;
}

// Each of these getters recounts the whole list; a caller that needs several counts does better to
// call inventory once.
std::int64_t TaskListPresentation::needsYouCount() const { return inventory().needsYou; }
std::int64_t TaskListPresentation::runningCount() const { return inventory().running; }
std::int64_t TaskListPresentation::doneCount() const { return inventory().done; }
std::int64_t TaskListPresentation::otherCount() const { return inventory().other; }

// Indexes 1 and 2 are worded as a duration so far, the others as a moment.
std::string_view TaskListPresentation::timeLabel(const RedeTask& task) {
    switch (statusIndex(task)) {
    case 0:
        return "加入于";
    case 1:
        return "已运行";
    case 2:
        return "已等待";
    case 3:
        return "完成于";
    case 4:
        return "失败于";
    case 5:
        return "取消于";
    default:
        return "最后更新";
    }
}

std::string TaskListPresentation::timeText(const RedeTask& task, Date now, const TimeZone& zone) {
    Date reference = task.updatedAt;
    const std::size_t index = statusIndex(task);
    // Queued tasks prefer their start date, indexes 1 to 5 their finish date, and the rest use the
    // last update. A missing date also falls back to the last update.
    if (index == 0) {
        reference = task.startedAt.value_or(task.updatedAt);
    } else if (index <= 5) {
        reference = task.finishedAt.value_or(task.updatedAt);
    }
    const LocalDateTime when = localDateTime(reference, zone);
    const LocalDateTime today = localDateTime(now, zone);
    // Compares calendar days in the given zone, not a span of 24 hours: at 00:10, a task from
    // 23:50 the evening before already shows its date instead of its time.
    if (when.isSameDay(today)) {
        return formatLocalDate(when, "HH:mm");
    }
    if (when.year == today.year) {
        return formatLocalDate(when, "M月d日");
    }
    return formatLocalDate(when, "yyyy/M/d");
}

std::optional<std::string> TaskListPresentation::overflowNote(std::int64_t omitted) {
    // Zero and negative counts both mean there is nothing to mention.
    if (omitted < 1) {
        return std::nullopt;
    }
    return "另有 " + std::to_string(omitted) + " 个未完成任务在 Mac 上。手机最多同步 30 条，已完成靠后。";
}

// Visibility is applied before counting, so hidden tasks appear in none of the counts.
TaskInventory makeTaskInventory(std::span<const RedeTask> tasks, bool includeCursor) {
    return TaskListPresentation(TaskVisibility::visible(tasks, includeCursor)).inventory();
}

std::optional<std::string> syncNote(const TaskInventory& inventory, const TaskListPresentation& sent,
                                    std::int64_t omitted) {
    const TaskInventory held = sent.inventory();
    // With equal counts, only omitted tasks are worth a note. A negative omitted skips this branch
    // and gets the longer note below, even when the counts agree.
    if (inventory == held && omitted >= 0) {
        if (omitted == 0) {
            return std::nullopt;
        }
        return "另有 " + std::to_string(omitted) + " 个未完成任务在 Mac 上。手机最多同步 30 条。";
    }
    // Finished tasks the Mac counts but the phone lacks. With 40 done on the Mac and 22 held
    // beside 3 needing the user and 5 running, 18 are missing and 30 are listed.
    const std::int64_t doneMissing = saturatingSubtract(inventory.done, held.done);
    // The ordered list is every held task but the cancelled ones.
    const std::int64_t listed = held.needsYou + held.running + held.done + held.other;
    std::string note = "顶栏与 Mac 一致，列表只同步优先的 " + std::to_string(listed) + " 条";
    // Zero or a negative difference leaves this clause out, so the note never reports a negative
    // number of tasks.
    if (doneMissing > 0) {
        note += "。已完成 " + std::to_string(inventory.done) + " 条中 " + std::to_string(doneMissing) + " 条留在 Mac";
    }
    if (omitted > 0) {
        note += "。另有 " + std::to_string(omitted) + " 个未完成任务未放入手机";
    }
    // Each optional clause begins with its own full stop, so the last sentence is closed once
    // here, whichever clauses were added.
    note += "。";
    return note;
}

} // namespace rede
