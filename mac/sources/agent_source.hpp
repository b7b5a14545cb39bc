#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// A source of tasks for the controller. Main thread only.
class AgentSource {
public:
    using TaskCallback = std::function<void(std::vector<RedeTask>)>;

    virtual ~AgentSource() = default;

    virtual SourceHealthMap health() const = 0;
    // Receives the whole current task list every time it changes.
    virtual void setOnTasks(TaskCallback onTasks) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Brings the task's window to the front; throws AdapterError.
    virtual void focus(std::string_view taskID) = 0;
};

} // namespace rede
