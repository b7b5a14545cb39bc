#pragma once

#include "kit/logs/log_directory_observer.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/main_thread_checker.hpp"
#include "kit/platform/weak_ptr_factory.hpp"
#include "kit/platform/worker_pool.hpp"
#include "mac/sources/agent_source.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rede {

class LogDirectories;

// The controller's one task source: a source per agent (codex, claude,
// cursor), their lists merged, de-duplicated and windowed.
class LiveAgentSource final : public AgentSource {
public:
    // A log source for every granted agent, a placeholder for the others.
    // With a cache base, observers keep parse checkpoints below it. Without
    // workers in the environment, the observers share a pool of this source's.
    LiveAgentSource(const LogDirectories& directories, std::optional<std::string> cacheBase,
                    LogDirectoryObserver::Environment environment);
    // Given sources, in agent order; `workers`, if any, help copy large merges.
    LiveAgentSource(std::vector<std::unique_ptr<AgentSource>> sources, const Clock& clock,
                    WorkerPool* workers = nullptr);
    ~LiveAgentSource() override;

    LiveAgentSource(const LiveAgentSource&) = delete;
    LiveAgentSource& operator=(const LiveAgentSource&) = delete;

    SourceHealthMap health() const override;
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override;
    void stop() override;
    void focus(std::string_view taskID) override;

    void merge(std::vector<RedeTask> tasks, std::size_t from);
    // A later copy of an id wins only when strictly newer.
    static std::vector<RedeTask> dedupeByID(std::vector<RedeTask> tasks);

    const std::vector<std::unique_ptr<AgentSource>>& sources() const { return sources_; }
    bool running() const { return running_; }

private:
    std::unique_ptr<WorkerPool> workers_; // outlives the observers that use it
    WorkerPool* copyWorkers_ = nullptr;   // this source's or the environment's
    std::vector<std::unique_ptr<AgentSource>> sources_;
    std::map<std::size_t, std::vector<RedeTask>> views_;
    bool running_ = false;
    TaskCallback onTasks_;
    const Clock& clock_;
    [[maybe_unused]] MainThreadChecker mainThread_;
    // Callbacks handed to the sources hold this weakly.
    WeakPtrFactory<LiveAgentSource> weak_{this};
};

} // namespace rede
