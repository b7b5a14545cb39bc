/*
 * Ranks tasks by urgency, picks the ones to send and resolves which task a focus request means.
 * Ordering works on small keys that hold a priority, a date and a pointer to the task, so the
 * tasks must stay where they are while the keys are in use. Sorting a task list rearranges it in
 * place from the sorted keys, and selecting copies just the leading tasks and counts the
 * unfinished ones left over. Focus requests use no ordering and go by ID alone.
 */
#include "kit/model/task_selection.hpp"

#include "kit/model/protocol_error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rede::TaskSelection {

namespace {

double dateKey(Date date) {
    // NaN compares false with everything, which would break the ordering the sorts need; as minus
    // infinity such a date sinks to the end of its priority.
    return std::isnan(date.sinceReference) ? -std::numeric_limits<double>::infinity() : date.sinceReference;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// agent ":" 8 lower-case hex digits, where runs of ":" count as one separator
// and a trailing ":" is ignored.
bool isWellFormedFullID(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return false;
    const bool agentPrefix = std::any_of(allAgents.begin(), allAgents.end(), [&](Agent agent) {
        const std::string_view raw = rawValue(agent);
        return text.size() > raw.size() && text.starts_with(raw) && text[raw.size()] == ':';
    });
    if (!agentPrefix) return false;

    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces.size() == 2 && pieces[1].size() == 8 && std::all_of(pieces[1].begin(), pieces[1].end(), isLowerHex);
}

} // namespace

int priority(const RedeTask& task) {
    const auto status = task.knownStatus();
    return status ? priority(*status) : 2;
}

int priority(TaskStatus status) {
    switch (status) {
    case TaskStatus::waitingInput:
        return 0;
    case TaskStatus::running:
        return 1;
    case TaskStatus::unknown:
        return 2;
    case TaskStatus::queued:
        return 3;
    case TaskStatus::done:
    case TaskStatus::failed:
    case TaskStatus::cancelled:
        return 4;
    }
    return 2;
}

SortKey sortKey(const RedeTask& task, int priority) { return {priority, dateKey(task.updatedAt), &task}; }

SortKey sortKey(const RedeTask& task) { return sortKey(task, priority(task)); }

bool keyComesBefore(const SortKey& a, const SortKey& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.date != b.date) return a.date > b.date;
    // The ID settles equal priorities and dates, so tasks with different IDs never tie.
    return a.task->id < b.task->id;
}

bool comesBefore(const RedeTask& a, const RedeTask& b) { return keyComesBefore(sortKey(a), sortKey(b)); }

void sort(std::vector<SortKey>& keys) {
    // Lists mostly arrive as a few runs already in order (one per source, or
    // per agent and kind): merging neighbouring runs, pass after pass, keeps
    // equal keys in place as a stable sort does, for far fewer comparisons.
    const auto before = [](const SortKey& a, const SortKey& b) { return keyComesBefore(a, b); };
    // bounds holds each run's start plus the end of the list: keys with priorities 1, 3, 2, 4 give
    // 0, 2, 4.
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (before(keys[i], keys[i - 1])) bounds.push_back(i);
    }
    bounds.push_back(keys.size());
    if (bounds.size() <= 2) return;
    // With many short runs merging loses its advantage: 80 keys go to stable_sort once bounds
    // passes 12 entries, that is from 12 runs on.
    if (bounds.size() > keys.size() / 8 + 2) {
        std::stable_sort(keys.begin(), keys.end(), before);
        return;
    }
    std::vector<SortKey> spare(keys.size(), SortKey{});
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t run = 0; run + 1 < bounds.size(); run += 2) {
            const auto from = [&](std::size_t at) { return keys.begin() + static_cast<std::ptrdiff_t>(at); };
            // An odd last run has no partner, so its second range is empty and the merge just
            // copies it; it must reach spare because the buffers are swapped after the pass.
            const std::size_t end = run + 2 < bounds.size() ? bounds[run + 2] : bounds[run + 1];
            std::merge(from(bounds[run]), from(bounds[run + 1]), from(bounds[run + 1]), from(end),
                       spare.begin() + static_cast<std::ptrdiff_t>(bounds[run]), before);
            merged.push_back(end);
        }
        keys.swap(spare);
        bounds = std::move(merged);
    }
}

namespace {

std::vector<SortKey> orderedKeys(std::span<const RedeTask> tasks) {
    std::vector<SortKey> keys;
    keys.reserve(tasks.size());
    for (const RedeTask& task : tasks) keys.push_back(sortKey(task));
    sort(keys);
    return keys;
}

} // namespace

void sort(std::vector<RedeTask>& tasks) {
    // Sorting small keys and then moving each task about once, in place, is
    // far cheaper than moving whole tasks through a merge sort and its buffer.
    std::vector<std::size_t> from; // position i receives the task now at from[i]
    from.reserve(tasks.size());
    // The position comes from pointer distance, so it must be taken before any task moves.
    for (const SortKey& key : orderedKeys(tasks)) from.push_back(static_cast<std::size_t>(key.task - tasks.data()));
    for (std::size_t start = 0; start < tasks.size(); ++start) {
        if (from[start] == start) continue;
        // Follows one cycle: with from = [2, 0, 1], task 0 is set aside, task 2 moves to place 0,
        // task 1 to place 2, and task 0 lands in place 1. Marking each filled place with its own
        // index makes the outer loop pass over it.
        RedeTask carried = std::move(tasks[start]);
        std::size_t hole = start;
        while (from[hole] != start) {
            const std::size_t next = from[hole];
            tasks[hole] = std::move(tasks[next]);
            from[hole] = hole;
            hole = next;
        }
        tasks[hole] = std::move(carried);
        from[hole] = hole;
    }
}

std::vector<RedeTask> sorted(std::vector<RedeTask> tasks) {
    sort(tasks);
    return tasks;
}

Selection select(std::span<const RedeTask> tasks) {
    // Only the tasks that are sent get copied.
    const auto keys = orderedKeys(tasks);
    const std::size_t kept = std::min(keys.size(), limit);
    Selection selection;
    selection.tasks.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) selection.tasks.push_back(*keys[i].task);
    for (std::size_t i = kept; i < keys.size(); ++i) {
        if (!keys[i].task->isFinished()) ++selection.more;
    }
    return selection;
}

std::string focusTarget(const Control& control, std::span<const RedeTask> tasks) {
    const bool fullRequest = control.id.has_value();
    if (!fullRequest && !control.i) throw ProtocolError(ProtocolError::malformed);
    const std::string& requested = fullRequest ? *control.id : *control.i;

    // A well-formed full ID is returned without looking at the tasks, so it may name one that is
    // not in the list.
    if (isWellFormedFullID(requested)) return requested;
    if (fullRequest) throw ProtocolError(ProtocolError::malformed);

    const RedeTask* match = nullptr;
    for (const RedeTask& task : tasks) {
        if (task.shortID() != requested) continue;
        // Tasks of different agents can share a short ID, so the scan goes on after a match to
        // catch a second.
        if (match) throw ProtocolError(ProtocolError::ambiguousID);
        match = &task;
    }
    if (!match) throw ProtocolError(ProtocolError::ambiguousID);
    return match->id;
}

} // namespace rede::TaskSelection
