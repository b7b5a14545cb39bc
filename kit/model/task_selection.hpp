#pragma once

#include "kit/model/control.hpp"
#include "kit/model/rede_task.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rede {

// Which tasks the phone gets, in which order, and which task a focus request names.
namespace TaskSelection {

inline constexpr std::size_t limit = 30;

// waiting_input 0, running 1, unknown or unrecognised 2, queued 3, terminal 4.
int priority(const RedeTask& task);
int priority(TaskStatus status);

// True when a comes before b: lower priority, then newer updatedAt, then
// smaller id. A NaN date orders as −∞, so this stays a strict weak order.
bool comesBefore(const RedeTask& a, const RedeTask& b);

void sort(std::vector<RedeTask>& tasks); // stable
std::vector<RedeTask> sorted(std::vector<RedeTask> tasks);

// What the order compares, for tasks held elsewhere. The priority may be
// one the task is about to take rather than its own.
struct SortKey {
    int priority;
    double date;
    const RedeTask* task;
};
SortKey sortKey(const RedeTask& task, int priority);
SortKey sortKey(const RedeTask& task);
bool keyComesBefore(const SortKey& a, const SortKey& b);
// Stable; linear when the keys are already in order, and cheap when they
// are a few runs in order one after another.
void sort(std::vector<SortKey>& keys);

struct Selection {
    std::vector<RedeTask> tasks; // at most `limit`, in order
    std::int64_t more = 0;       // unfinished tasks left out
};
Selection select(std::span<const RedeTask> tasks);

// The full id a focus request names. Throws ProtocolError::malformed for a
// request without id and i or with a badly formed full id, and
// ProtocolError::ambiguousID when a short id matches no task or several.
std::string focusTarget(const Control& control, std::span<const RedeTask> tasks);

} // namespace TaskSelection

} // namespace rede
