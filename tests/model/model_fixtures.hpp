/*
 * Builds the sample tasks and long texts that the model tests share. The full task starts from the
 * minimal one and fills in the optional fields, so a test can take either and change just the
 * field it is about. Both take their times from one fixed instant, which keeps results independent
 * of the clock.
 */
#pragma once

#include "kit/model/protocol_error.hpp"
#include "kit/model/rede_task.hpp"
#include "support/protocol_error_of.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace rede::test {

// 2024-05-01T08:30:00Z
inline constexpr double sampleUnixTime = 1714552200.0;

// A valid task with no optional field set.
inline RedeTask minimalTask(std::string id = "codex:0123abcd", Agent agent = Agent::codex,
                            std::string status = "running") {
    RedeTask task;
    task.id = std::move(id);
    task.agent = agent;
    task.title = "Fix the flaky build";
    task.project = "rede";
    task.status = std::move(status);
    task.updatedAt = Date::fromUnix(sampleUnixTime);
    task.elapsedS = 42;
    return task;
}

// A valid task with every optional field set.
inline RedeTask fullTask() {
    RedeTask task = minimalTask("claude:89abcdef", Agent::claude, "waiting_input");
    task.branch = "main";
    task.progress = 0.5;
    task.step = "Running the tests";
    task.stepsDone = 2;
    task.stepsTotal = 5;
    // The status passed in above is waiting_input, which validation accepts only together with a
    // waiting value.
    task.waiting = Waiting{Waiting::Kind::question, "Which database?"};
    task.error = TaskFailure{"Build failed", std::string("E42")};
    task.startedAt = Date::fromUnix(sampleUnixTime - 600);
    task.finishedAt = Date::fromUnix(sampleUnixTime + 60);
    task.source = "hook";
    return task;
}

// The count is in units, not bytes; zero gives an empty string.
inline std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) out.append(unit);
    return out;
}

} // namespace rede::test
