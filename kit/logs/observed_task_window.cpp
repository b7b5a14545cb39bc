#include "kit/logs/observed_task_window.hpp"

#include "kit/model/task_selection.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>

namespace rede {

namespace {

// The tasks the window keeps, before ageing and sorting: ageing only turns
// running into unknown, which neither the duplicate rule nor the finished
// rule looks at, so it can wait until the survivors are known.
std::vector<const RedeTask*> survivors(std::span<const RedeTask* const> tasks, Date now) {
    const std::vector<const RedeTask*> unique = ObservedTaskWindow::newestCopies(tasks);
    const double horizon = now.sinceReference - ObservedTaskWindow::finishedHorizonSeconds;
    std::vector<const RedeTask*> kept;
    kept.reserve(unique.size());
    std::vector<const RedeTask*> finished;
    for (Agent agent : allAgents) {
        finished.clear();
        for (const RedeTask* task : unique) {
            if (task->agent != agent) continue;
            if (!task->isFinished()) {
                kept.push_back(task);
            } else if (task->finishedAt && task->finishedAt->sinceReference >= horizon) {
                finished.push_back(task);
            }
        }
        std::stable_sort(finished.begin(), finished.end(), [](const RedeTask* a, const RedeTask* b) {
            return a->finishedAt->sinceReference > b->finishedAt->sinceReference;
        });
        const auto count = std::min(finished.size(), ObservedTaskWindow::finishedPerAgent);
        kept.insert(kept.end(), finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return kept;
}

std::vector<RedeTask> agedAndSorted(std::vector<RedeTask> tasks, Date now) {
    const double idleBefore = now.sinceReference - ObservedTaskWindow::idleLimitSeconds;
    for (auto& task : tasks) {
        if (task.source && *task.source == "log" && task.status == "running" &&
            task.updatedAt.sinceReference <= idleBefore) {
            task.status = "unknown";
        }
    }
    TaskSelection::sort(tasks);
    return tasks;
}

} // namespace

std::vector<const RedeTask*> ObservedTaskWindow::newestCopies(std::span<const RedeTask* const> tasks) {
    std::vector<const RedeTask*> unique;
    unique.reserve(tasks.size());
    std::unordered_map<std::string_view, std::size_t> slotOf;
    slotOf.reserve(tasks.size());
    for (const RedeTask* task : tasks) {
        auto [it, inserted] = slotOf.try_emplace(task->id, unique.size());
        if (inserted) {
            unique.push_back(task);
        } else if (task->updatedAt > unique[it->second]->updatedAt) {
            unique[it->second] = task;
        }
    }
    return unique;
}

std::vector<RedeTask> ObservedTaskWindow::apply(std::vector<RedeTask> tasks, Date now) {
    std::vector<const RedeTask*> all;
    all.reserve(tasks.size());
    for (const RedeTask& task : tasks) all.push_back(&task);
    const auto keep = survivors(all, now);
    std::vector<RedeTask> kept;
    kept.reserve(keep.size());
    for (const RedeTask* task : keep) kept.push_back(std::move(tasks[static_cast<std::size_t>(task - tasks.data())]));
    return agedAndSorted(std::move(kept), now);
}

std::vector<RedeTask> ObservedTaskWindow::applyCopying(std::span<const RedeTask* const> tasks, Date now) {
    const auto keep = survivors(tasks, now);
    std::vector<RedeTask> kept;
    kept.reserve(keep.size());
    for (const RedeTask* task : keep) kept.push_back(*task);
    return agedAndSorted(std::move(kept), now);
}

} // namespace rede
