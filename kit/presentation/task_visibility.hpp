#pragma once

#include "kit/model/rede_task.hpp"

#include <array>
#include <span>
#include <vector>

namespace rede {

// Which tasks and agents the Mac shows and sends: Cursor tasks never.
struct TaskVisibility {
    TaskVisibility() = delete;

    static std::vector<RedeTask> visible(std::span<const RedeTask> tasks, bool includeCursor);
    static constexpr bool isVisible(Agent agent, bool includeCursor) {
        return includeCursor || agent != Agent::cursor;
    }
    // The agents that get a log-directory row in the settings.
    static constexpr std::array<Agent, 2> listedAgents{Agent::claude, Agent::codex};
};

} // namespace rede
