#pragma once

#include "kit/model/rede_task.hpp"

#include <cstdint>
#include <vector>

namespace rede {

// Demo tasks for previews and demonstrations; no logs needed.
namespace MockFixtures {

// The animated Codex task (a new one every 16 ticks, done for the last 4),
// a Claude task waiting for permission and a running Cursor task.
std::vector<RedeTask> live(std::int64_t tick, Date now);
// Seventeen tasks of every status, in row order.
std::vector<RedeTask> history(Date now);
// Eight tasks with fixed ids; with runningOnly, only the running ones of the last six.
std::vector<RedeTask> tasks(Date now, bool runningOnly);

} // namespace MockFixtures

} // namespace rede
