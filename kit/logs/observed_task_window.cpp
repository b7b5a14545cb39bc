#include "kit/logs/observed_task_window.hpp"

#include "kit/model/task_selection.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace rede {

namespace {

bool isFinished(std::string_view status) {
    return status == "done" || status == "failed" || status == "cancelled";
}

} // namespace

std::vector<RedeTask> ObservedTaskWindow::apply(std::vector<RedeTask> tasks, Date now) {
    const double idleBefore = now.sinceReference - idleLimitSeconds;
    for (auto& task : tasks) {
        if (task.source && *task.source == "log" && task.status == "running" &&
            task.updatedAt.sinceReference <= idleBefore) {
            task.status = "unknown";
        }
    }

    // Indices of the surviving copy of each id, in first-seen order.
    std::vector<std::size_t> unique;
    unique.reserve(tasks.size());
    {
        std::unordered_map<std::string_view, std::size_t> slotOf;
        slotOf.reserve(tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            auto [it, inserted] = slotOf.try_emplace(tasks[i].id, unique.size());
            if (inserted) {
                unique.push_back(i);
            } else if (tasks[i].updatedAt > tasks[unique[it->second]].updatedAt) {
                unique[it->second] = i;
            }
        }
    }

    const double horizon = now.sinceReference - finishedHorizonSeconds;
    std::vector<RedeTask> kept;
    kept.reserve(unique.size());
    std::vector<std::size_t> finished;
    for (Agent agent : allAgents) {
        finished.clear();
        for (std::size_t i : unique) {
            const RedeTask& task = tasks[i];
            if (task.agent != agent) continue;
            if (!isFinished(task.status)) {
                kept.push_back(std::move(tasks[i]));
            } else if (task.finishedAt && task.finishedAt->sinceReference >= horizon) {
                finished.push_back(i);
            }
        }
        std::stable_sort(finished.begin(), finished.end(), [&](std::size_t a, std::size_t b) {
            return tasks[a].finishedAt->sinceReference > tasks[b].finishedAt->sinceReference;
        });
        const auto count = std::min(finished.size(), finishedPerAgent);
        for (std::size_t i = 0; i < count; ++i) kept.push_back(std::move(tasks[finished[i]]));
    }

    TaskSelection::sort(kept);
    return kept;
}

} // namespace rede
