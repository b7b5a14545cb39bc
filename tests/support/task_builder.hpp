/*
 * Builds model tasks for tests, with a fixed title and project, and lists the ids of a task vector
 * in order.
 */
#pragma once

#include "kit/model/rede_task.hpp"

#include <string>
#include <vector>

namespace rede::testing {

// A valid task of the agent named by the id's prefix, updated at `updatedUnix`.
inline RedeTask makeTask(std::string id, std::string status, double updatedUnix) {
    RedeTask task;
    // Takes the text before the first colon; an id without one is used whole, and an unknown agent
    // becomes codex. Must run before id is moved from below.
    task.agent = agentFromRawValue(id.substr(0, id.find(':'))).value_or(Agent::codex);
    task.id = std::move(id);
    task.title = "Fix the build";
    task.project = "rede";
    task.status = std::move(status);
    task.updatedAt = Date::fromUnix(updatedUnix);
    // This status and "failed" get the detail that goes with them; other statuses leave both
    // fields at their defaults.
    if (task.status == "waiting_input") {
        task.waiting = Waiting{Waiting::Kind::question, "Continue?"};
    }
    if (task.status == "failed") {
        task.error = TaskFailure{"Tests failed", std::nullopt};
    }
    return task;
}

inline std::vector<std::string> idsOf(const std::vector<RedeTask>& tasks) {
    std::vector<std::string> ids;
    for (const RedeTask& task : tasks) {
        ids.push_back(task.id);
    }
    return ids;
}

} // namespace rede::testing
