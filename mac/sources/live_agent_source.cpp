/*
 * Combines the task lists of several sources into one. Each source reports its whole list through
 * a callback that carries the source's index; merge files the list under that index and hands the
 * windowed union of the stored lists to the one listener. Lists are accepted only between start
 * and stop, and start, stop and merge belong on the main thread.
 */
#include "mac/sources/live_agent_source.hpp"

#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/observed_task_window.hpp"
#include "mac/sources/adapter_error.hpp"
#include "mac/sources/log_agent_source.hpp"
#include "mac/sources/log_directories.hpp"
#include "mac/sources/unavailable_log_source.hpp"

#include <string_view>

namespace rede {

namespace {

std::unique_ptr<AgentSource> logSource(Agent agent, const std::string& root, const std::optional<std::string>& cache,
                                       const LogDirectoryObserver::Environment& environment) {
    switch (agent) {
    case Agent::codex:
        return std::make_unique<CodexAdapter>(root, cache, environment);
    case Agent::claude:
        return std::make_unique<ClaudeCodeAdapter>(root, cache, environment);
    case Agent::cursor:
        return std::make_unique<CursorAgentSource>(root, cache, environment);
    }
    return nullptr;
}

} // namespace

LiveAgentSource::LiveAgentSource(const LogDirectories& directories, std::optional<std::string> cacheBase,
                                 LogDirectoryObserver::Environment environment)
    : clock_(environment.clock) {
    if (!environment.workers) {
        workers_ = std::make_unique<WorkerPool>();
        // Parsers keep room for the longest line they read; idle workers give it back.
        workers_->setOnIdle([] { LogFileReader::releaseThreadMemory(); });
        environment.workers = workers_.get();
    }
    // Read after the block above, so that merges copy with the same pool the observers use,
    // whether it was given or made here.
    copyWorkers_ = environment.workers;
    // An agent without a grant still takes a slot, so positions in sources_ follow allAgents
    // either way.
    for (Agent agent : allAgents) {
        auto grant = directories.grants().find(agent);
        if (grant != directories.grants().end()) {
            sources_.push_back(logSource(agent, grant->second.url(), cacheBase, environment));
        } else {
            const auto health = agent == Agent::cursor ? SourceHealth::off : SourceHealth::permission;
            sources_.push_back(
                std::make_unique<UnavailableLogSource>(SourceHealthMap{{std::string(code(agent)), health}}));
        }
    }
}

LiveAgentSource::LiveAgentSource(std::vector<std::unique_ptr<AgentSource>> sources, const Clock& clock,
                                 WorkerPool* workers)
    : copyWorkers_(workers), sources_(std::move(sources)), clock_(clock) {}

LiveAgentSource::~LiveAgentSource() = default;

SourceHealthMap LiveAgentSource::health() const {
    SourceHealthMap merged;
    for (const auto& source : sources_) {
        // When two sources report the same key, the later source's value stays.
        for (auto& [key, value] : source->health()) merged.insert_or_assign(key, value);
    }
    return merged;
}

void LiveAgentSource::start() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    if (running_) return;
    // Set before any source starts, because merge drops lists while it is false and a source may
    // report from inside its own start, as MockAgentSource does.
    running_ = true;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        // The index is captured by value and names the slot in views_ this source's lists go to.
        sources_[i]->setOnTasks([weak = weak_.weak(), i](std::vector<RedeTask> tasks) {
            if (LiveAgentSource* self = weak.get()) self->merge(std::move(tasks), i);
        });
        sources_[i]->start();
    }
    if (onTasks_) onTasks_({});
}

void LiveAgentSource::stop() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    // Cleared before the sources stop, so a list that arrives during or after the stop is dropped
    // by merge and cannot refill views_.
    running_ = false;
    for (auto& source : sources_) source->stop();
    views_.clear();
}

void LiveAgentSource::focus(std::string_view) { throw AdapterError(AdapterError::notImplemented); }

void LiveAgentSource::merge(std::vector<RedeTask> tasks, std::size_t from) {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    if (!running_) return;
    // Replaces the source's previous list, so tasks it no longer reports disappear. With stored
    // lists of 3 and 2 tasks, a report of 4 from index 1 leaves 3 + 4 = 7 candidates for the
    // window.
    views_.insert_or_assign(from, std::move(tasks));
    if (!onTasks_) return;
    // Pointers into views_ avoid copying tasks that the window drops; views_ must not change until
    // the window has been applied. They go in by ascending source index, so when two copies of an
    // id are equally new, the one from the lower index wins.
    std::vector<const RedeTask*> all;
    std::size_t total = 0;
    for (const auto& [index, view] : views_) total += view.size();
    all.reserve(total);
    for (const auto& [index, view] : views_) {
        for (const RedeTask& task : view) all.push_back(&task);
    }
    // The window removes duplicate ids by the rule dedupeByID applies, so a
    // separate pass would change nothing; only the tasks it keeps are copied.
    onTasks_(ObservedTaskWindow::applyCopying(all, clock_.now(), copyWorkers_));
}

std::vector<RedeTask> LiveAgentSource::dedupeByID(std::vector<RedeTask> tasks) {
    std::vector<const RedeTask*> all;
    all.reserve(tasks.size());
    for (const RedeTask& task : tasks) all.push_back(&task);
    const std::vector<const RedeTask*> newest = ObservedTaskWindow::newestCopies(all);
    std::vector<RedeTask> out;
    out.reserve(newest.size());
    for (const RedeTask* task : newest) {
        // The pointers in newest are const and cannot be moved from, so the distance from the
        // start of tasks gives the index of the element to move: a pointer to the third task gives
        // 2.
        out.push_back(std::move(tasks[static_cast<std::size_t>(task - tasks.data())]));
    }
    return out;
}

} // namespace rede
