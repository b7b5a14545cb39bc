#pragma once

#include "kit/model/rede_task.hpp"

#include <array>
#include <span>
#include <vector>

namespace rede {

// Which tasks and agents the Mac shows and sends: Cursor tasks never.
namespace TaskVisibility {

std::vector<RedeTask> visible(std::span<const RedeTask> tasks, bool includeCursor);
constexpr bool isVisible(Agent agent, bool includeCursor) { return includeCursor || agent != Agent::cursor; }
// The agents that get a log-directory row in the settings.
inline constexpr std::array<Agent, 2> listedAgents{Agent::claude, Agent::codex};

} // namespace TaskVisibility

} // namespace rede
