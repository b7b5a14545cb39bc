/*
 * Turns one task and the display time into the strings of a board row. elapsedAt measures live
 * seconds from a tick; timeText formats the `elapsed` field, which it expects to be filled in
 * beforehand. accessibleLabel joins the results of the other text methods, so a change of wording
 * in one of them also changes the spoken row.
 */
#include "mac/ui/task_row_content.hpp"

#include "kit/model/task_title.hpp"
#include "kit/presentation/task_list_presentation.hpp"
#include "kit/presentation/task_presentation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace rede {

std::int64_t TaskRowContent::elapsedAt(const RedeTask& task, Date tick) {
    const double seconds = tick.sinceReference - task.updatedAt.sinceReference;
    std::int64_t d = 0;
    // A NaN, infinite or negative difference counts as zero, so a tick earlier than the last
    // update takes nothing off the total.
    if (std::isfinite(seconds) && seconds > 0) {
        // Converting a double beyond the integer's range is undefined, so values near the limit of
        // about 9.22e18 saturate instead.
        d = seconds >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds);
    }
    // With elapsedS at 300 and an update 20 seconds ago, a waiting task yields 20 and any other
    // 320.
    if (task.knownStatus() == TaskStatus::waitingInput) {
        return d;
    }
    std::int64_t sum = 0;
    return __builtin_add_overflow(task.elapsedS, d, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

std::string TaskRowContent::title() const { return TaskTitle::displayTitle(task.title); }

std::string TaskRowContent::timeText(Date now, const TimeZone& zone) const {
    if (task.isActive()) {
        // A preset time wins even over the offline dash.
        if (time) {
            return *time;
        }
        if (!online) {
            return "—";
        }
        // Minutes do not roll over into hours: 3725 seconds read "62:05", and a negative value
        // reads "00:00".
        const std::int64_t s = std::max<std::int64_t>(elapsed, 0);
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
        return buffer;
    }
    return TaskListPresentation::timeText(task, Date{now.sinceReference + clockSkew}, zone);
}

std::string TaskRowContent::statusLabel() const {
    switch (task.statusValue()) {
    case TaskStatus::waitingInput:
        return TaskPresentation::statusLabel(task);
    case TaskStatus::queued:
        return "排队中";
    case TaskStatus::running:
        return "运行中";
    case TaskStatus::done:
        return "已完成";
    case TaskStatus::failed:
        return "失败";
    case TaskStatus::cancelled:
        return "已取消";
    case TaskStatus::unknown:
        return "状态未知";
    }
    // Reached only by a value outside the enumerators above.
    return "状态未知";
}

std::string TaskRowContent::detailText(Date now, const TimeZone& zone) const {
    if (task.isStatusUnknown()) {
        return TaskPresentation::detail(task, Date{now.sinceReference + clockSkew}, zone);
    }
    // The first text present wins: an error hides the prompt, the prompt hides the step, and the
    // project is the fallback.
    if (task.error) {
        return task.error->summary;
    }
    if (showCommand && task.waiting) {
        return task.waiting->prompt;
    }
    if (task.step) {
        return *task.step;
    }
    return task.project;
}

std::string TaskRowContent::caption() const { return std::string(TaskListPresentation::timeLabel(task)); }

std::string TaskRowContent::accessibleLabel(Date now, const TimeZone& zone) const {
    std::string label = title();
    for (const std::string& part : {std::string(displayName(task.agent)), statusLabel(), detailText(now, zone),
                                    caption() + " " + timeText(now, zone)}) {
        label += "，";
        label += part;
    }
    if (!online) {
        label += "，离线，最后已知状态";
    }
    return label;
}

} // namespace rede
