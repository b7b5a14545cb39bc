/*
 * Copies the tasks whose agent passes isVisible(), in their original order; the result does not
 * depend on the input staying alive.
 */
#include "kit/presentation/task_visibility.hpp"

namespace rede {

std::vector<RedeTask> TaskVisibility::visible(std::span<const RedeTask> tasks, bool includeCursor) {
    std::vector<RedeTask> kept;
    kept.reserve(tasks.size());
    for (const RedeTask& task : tasks) {
        if (isVisible(task.agent, includeCursor)) {
            kept.push_back(task);
        }
    }
    return kept;
}

} // namespace rede
