/*
 * Feeds the listener generated tasks instead of real logs. With a preview or demo argument, start
 * delivers one history list and sets no timer. Otherwise refresh runs at once and again on each
 * timer tick, folding the generated tasks into history_ and reporting all that remains after
 * trimming.
 */
#include "mac/sources/mock_agent_source.hpp"

#include "mac/sources/adapter_error.hpp"
#include "mac/sources/mock_fixtures.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace rede {

namespace {

double finishedKey(const RedeTask& task) {
    // Minus infinity places a finished task without a date behind every dated one, so it is
    // trimmed first.
    return task.finishedAt ? task.finishedAt->sinceReference : -std::numeric_limits<double>::infinity();
}

} // namespace

MockAgentSource::MockAgentSource(std::vector<std::string> launchArguments, TimerScheduler& timers, const Clock& clock)
    : health_{{"x", SourceHealth::ok}, {"c", SourceHealth::ok}, {"u", SourceHealth::ok}},
      arguments_(std::move(launchArguments)), timers_(timers), clock_(clock) {}

void MockAgentSource::start() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    const bool once = std::any_of(arguments_.begin(), arguments_.end(),
                                  [](const std::string& a) { return a == "--preview-window" || a == "--demo"; });
    if (once) {
        if (onTasks_) onTasks_(MockFixtures::history(clock_.now()));
        return;
    }
    refresh();
    timer_ = timers_.scheduleRepeating(refreshInterval, [weak = weak_.weak()] {
        if (MockAgentSource* self = weak.get()) {
            // Raised before the refresh, so each firing asks the fixtures for a new step.
            ++self->tick_;
            self->refresh();
        }
    });
}

void MockAgentSource::refresh() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    for (RedeTask& task : MockFixtures::live(tick_, clock_.now())) {
        auto it = history_.find(task.id);
        // A finished task is frozen while it stays in history_: later fixtures with its id cannot
        // reopen or alter it.
        if (it != history_.end() && it->second.isFinished()) continue;
        history_.insert_or_assign(task.id, std::move(task));
    }

    std::vector<const RedeTask*> finished;
    for (const auto& [id, task] : history_) {
        if (task.isFinished()) finished.push_back(&task);
    }
    std::stable_sort(finished.begin(), finished.end(),
                     [](const RedeTask* a, const RedeTask* b) { return finishedKey(*a) > finishedKey(*b); });
    std::set<std::string, std::less<>> keep;
    // Only finished tasks count towards the limit. With 7 of them the 2 oldest go; with 3 all
    // stay.
    for (std::size_t i = 0; i < std::min<std::size_t>(finished.size(), 5); ++i) keep.insert(finished[i]->id);
    // The pointers in finished refer to entries of history_ and must not be used after this; keep
    // holds its own copies of the ids.
    std::erase_if(history_,
                  [&](const auto& entry) { return entry.second.isFinished() && !keep.contains(entry.first); });

    if (onTasks_) {
        std::vector<RedeTask> all;
        all.reserve(history_.size());
        for (const auto& [id, task] : history_) all.push_back(task);
        onTasks_(std::move(all));
    }
}

void MockAgentSource::stop() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    // Only the timer goes; tick_ and history_ stay, so a later start carries on from them.
    timer_.reset();
}

void MockAgentSource::focus(std::string_view) { throw AdapterError(AdapterError::notImplemented); }

} // namespace rede
