/*
 * Forwards one observer's updates to the listener and remembers the health that came with the
 * latest one.
 */
#include "mac/sources/log_agent_source.hpp"

#include "mac/sources/adapter_error.hpp"

namespace rede {

LogAgentSource::LogAgentSource(Agent agent, const std::string& root, std::optional<std::string> cacheDirectory,
                               LogDirectoryObserver::Environment environment)
    : observer_(LogDirectoryObserver::create(root, agent, std::move(cacheDirectory), environment)),
      agent_(agent), health_{{std::string(code(agent)), SourceHealth::off}} {
    // The observer is held by a shared pointer and may outlast this object, so its callback checks
    // a weak pointer and does nothing once the source is gone.
    observer_->setOnUpdate([weak = weak_.weak()](std::vector<RedeTask> tasks, SourceHealth health) {
        if (LogAgentSource* self = weak.get()) self->update(std::move(tasks), health);
    });
}

LogAgentSource::~LogAgentSource() = default;

void LogAgentSource::start() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    observer_->start();
}

void LogAgentSource::stop() {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    observer_->stop();
}

void LogAgentSource::focus(std::string_view) { throw AdapterError(AdapterError::notImplemented); }

void LogAgentSource::update(std::vector<RedeTask> tasks, SourceHealth health) {
    REDE_ASSERT_MAIN_THREAD(mainThread_);
    // Stored before the listener runs, so a listener that asks for health() gets the value
    // belonging to these tasks.
    health_.insert_or_assign(std::string(code(agent_)), health);
    if (onTasks_) onTasks_(std::move(tasks));
}

} // namespace rede
