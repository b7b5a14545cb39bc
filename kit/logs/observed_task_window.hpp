#pragma once

#include "kit/model/rede_task.hpp"

#include <span>
#include <vector>

namespace rede {

class WorkerPool;

// Which log tasks are visible: idle running tasks age into unknown, duplicate
// ids collapse, unfinished tasks all stay and at most five recently finished
// tasks per agent are kept, in publication order.
namespace ObservedTaskWindow {

inline constexpr double idleLimitSeconds = 300;
inline constexpr double finishedHorizonSeconds = 86'400;
inline constexpr std::size_t finishedPerAgent = 5;

std::vector<RedeTask> apply(std::vector<RedeTask> tasks, Date now);
// The same window over tasks held elsewhere: only the kept ones are copied,
// side by side on `workers` when there are thousands.
std::vector<RedeTask> applyCopying(std::span<const RedeTask* const> tasks, Date now, WorkerPool* workers = nullptr);

// The duplicate rule: of several copies of one id the first seen stays unless
// a later copy is strictly newer; the survivors keep first-seen order.
std::vector<const RedeTask*> newestCopies(std::span<const RedeTask* const> tasks);

} // namespace ObservedTaskWindow

} // namespace rede
