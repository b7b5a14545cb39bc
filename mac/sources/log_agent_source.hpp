/*
 * Presents a log directory observer as a task source. A listener is set and start is called; the
 * observer's reports then arrive in update, which refreshes the stored health and passes the tasks
 * on. The three final classes at the end differ only in the agent they hand to the base.
 */
#pragma once

#include "kit/logs/log_directory_observer.hpp"
#include "kit/platform/main_thread_checker.hpp"
#include "kit/platform/weak_ptr_factory.hpp"
#include "mac/sources/agent_source.hpp"

#include <memory>
#include <optional>
#include <string>

namespace rede {

// One agent's logs, through that agent's observer.
class LogAgentSource : public AgentSource {
public:
    LogAgentSource(Agent agent, const std::string& root, std::optional<std::string> cacheDirectory,
                   LogDirectoryObserver::Environment environment);
    ~LogAgentSource() override;

    // The observer's callback is bound to this one object, so a copy would share the observer
    // without receiving its updates.
    LogAgentSource(const LogAgentSource&) = delete;
    LogAgentSource& operator=(const LogAgentSource&) = delete;

    // Answers from the last update without asking the observer; until the first update the agent
    // counts as off.
    SourceHealthMap health() const override { return health_; }
    // Replaces any earlier listener. Tasks reported before the call are not replayed.
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override;
    // Waits until the observer's queue has stopped it.
    void stop() override;
    void focus(std::string_view taskID) override;

    // Main thread only. Without a listener the tasks are dropped, but the health is still
    // recorded.
    void update(std::vector<RedeTask> tasks, SourceHealth health);

    Agent agent() const { return agent_; }
    const LogDirectoryObserver& observer() const { return *observer_; }
    LogDirectoryObserver& observer() { return *observer_; }

private:
    std::shared_ptr<LogDirectoryObserver> observer_;
    Agent agent_;
    // Holds a single entry, keyed by the code of agent_.
    SourceHealthMap health_;
    TaskCallback onTasks_;
    [[maybe_unused]] MainThreadChecker mainThread_;
    // Declared last and so destroyed first: weak pointers expire before the other members go.
    WeakPtrFactory<LogAgentSource> weak_{this};
};

class CodexAdapter final : public LogAgentSource {
public:
    CodexAdapter(const std::string& root, std::optional<std::string> cacheDirectory,
                 LogDirectoryObserver::Environment environment)
        : LogAgentSource(Agent::codex, root, std::move(cacheDirectory), environment) {}
};

class ClaudeCodeAdapter final : public LogAgentSource {
public:
    ClaudeCodeAdapter(const std::string& root, std::optional<std::string> cacheDirectory,
                      LogDirectoryObserver::Environment environment)
        : LogAgentSource(Agent::claude, root, std::move(cacheDirectory), environment) {}
};

class CursorAgentSource final : public LogAgentSource {
public:
    CursorAgentSource(const std::string& root, std::optional<std::string> cacheDirectory,
                      LogDirectoryObserver::Environment environment)
        : LogAgentSource(Agent::cursor, root, std::move(cacheDirectory), environment) {}
};

} // namespace rede
