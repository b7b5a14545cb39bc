/*
 * Derives what the popover shows from plain values, without keeping state: the body, the task
 * rows, the cancelled count and a few labels. Rows and count start from the same visibility
 * filter, so they agree on which tasks exist.
 */
#include "mac/ui/popover_content.hpp"

#include "kit/presentation/task_list_presentation.hpp"
#include "kit/presentation/task_visibility.hpp"

namespace rede {

PopoverBody PopoverContent::body(const std::optional<std::string>& comparisonCode,
                                 const std::optional<std::string>& invitation, bool settingsShown) {
    // Tests presence, not content, so an empty string would still select this panel.
    if (comparisonCode) {
        return PopoverBody::comparison;
    }
    if (invitation) {
        return PopoverBody::qr;
    }
    return settingsShown ? PopoverBody::settings : PopoverBody::board;
}

std::vector<RedeTask> PopoverContent::visibleTasks(std::span<const RedeTask> tasks, bool cancelledExpanded) {
    const TaskListPresentation presentation(TaskVisibility::visible(tasks, false));
    std::vector<RedeTask> rows = presentation.ordered();
    if (cancelledExpanded) {
        std::vector<RedeTask> cancelled = presentation.cancelled();
        // With 3 ordered and 2 cancelled tasks this gives 5 rows, the cancelled ones last.
        rows.insert(rows.end(), std::make_move_iterator(cancelled.begin()), std::make_move_iterator(cancelled.end()));
    }
    return rows;
}

std::int64_t PopoverContent::cancelledCount(std::span<const RedeTask> tasks) {
    return TaskListPresentation(TaskVisibility::visible(tasks, false)).inventory().cancelled;
}

std::string PopoverContent::headerState(bool sessionActive) {
    return sessionActive ? "iPhone · 推送中" : "等待 iPhone";
}

std::string PopoverContent::cancelledToggle(std::int64_t count) { return "已取消 " + std::to_string(count); }

std::string PopoverContent::commandDetailsRow(bool hideCommandDetails) {
    // Names what a click will do, not the current state: hidden details offer to show them.
    return hideCommandDetails ? "显示命令细节" : "隐藏命令细节";
}

} // namespace rede
