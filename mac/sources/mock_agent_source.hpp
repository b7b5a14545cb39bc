/*
 * Holds the state behind a demo source: the health map, one task callback, a tick counter, a
 * history map keyed by string, and a timer whose presence means the source is animating. The
 * launch arguments are kept by value, but the scheduler and the clock only by reference, so both
 * must outlive the source. Copying is off, which keeps one timer and one callback to one object.
 */
#pragma once

#include "kit/platform/clock.hpp"
#include "kit/platform/main_thread_checker.hpp"
#include "kit/platform/timer_scheduler.hpp"
#include "kit/platform/weak_ptr_factory.hpp"
#include "mac/sources/agent_source.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rede {

// Demo tasks without any logs: once from a fixed history when launched with
// "--preview-window" or "--demo", otherwise animated every 2 s.
class MockAgentSource final : public AgentSource {
public:
    static constexpr double refreshInterval = 2.0;

    MockAgentSource(std::vector<std::string> launchArguments, TimerScheduler& timers, const Clock& clock);

    MockAgentSource(const MockAgentSource&) = delete;
    MockAgentSource& operator=(const MockAgentSource&) = delete;

    SourceHealthMap health() const override { return health_; }
    // Replaces the callback set before; one listener is held at a time.
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override;
    void stop() override;
    void focus(std::string_view taskID) override;
    void refresh();

    std::int64_t tick() const { return tick_; }
    const std::map<std::string, RedeTask>& history() const { return history_; }
    bool animating() const { return timer_ != nullptr; }

private:
    SourceHealthMap health_;
    TaskCallback onTasks_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::int64_t tick_ = 0;
    std::map<std::string, RedeTask> history_;

    std::vector<std::string> arguments_;
    TimerScheduler& timers_;
    const Clock& clock_;
    [[maybe_unused]] MainThreadChecker mainThread_;
    // Declared last, so it is destroyed before the timer, callback and history above.
    WeakPtrFactory<MockAgentSource> weak_{this};
};

} // namespace rede
