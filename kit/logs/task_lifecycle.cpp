/*
 * Edits the parser's tasks on behalf of the record handlers, working on state and a location cache
 * that it only refers to. beginTask() appends a task and points state_.current at it. Later edits
 * go through updateCurrent(), which finds that task again and calls stamp() when the edit changed
 * something or is forced. Once the task's status is terminal, openTask() returns null and these
 * edits do nothing until the next beginTask(). Project and branch names come from the cache, which
 * is refreshed before each use.
 */
#include "kit/logs/task_lifecycle.hpp"

#include "kit/model/stable_id_allocator.hpp"
#include "kit/model/task_title.hpp"
#include "kit/platform/integer_range.hpp"
#include "kit/platform/path.hpp"
#include "kit/platform/text.hpp"

namespace rede {

namespace {

constexpr std::string_view finishedStep(TaskStatus status) {
    switch (status) {
    case TaskStatus::cancelled:
        return "本轮已中止";
    case TaskStatus::failed:
        return "本轮失败";
    default:
        return "本轮已结束";
    }
}

constexpr std::string_view failureSummary = "Agent 本轮执行失败";

} // namespace

// The index is range-checked because state can also come from a checkpoint. A status text that
// maps to no known status counts as not open.
bool TaskLifecycle::hasOpenTask() const {
    const auto& s = state_;
    if (!s.current || *s.current < 0 || static_cast<std::uint64_t>(*s.current) >= s.tasks.size()) return false;
    const auto status = taskStatusFromRawValue(s.tasks[static_cast<std::size_t>(*s.current)].status);
    return status && !isTerminal(*status);
}

// The pointer leads into state_.tasks, so it must not be kept across beginTask(), whose push_back
// may move the tasks.
RedeTask* TaskLifecycle::openTask() {
    return hasOpenTask() ? &state_.tasks[static_cast<std::size_t>(*state_.current)] : nullptr;
}

std::int64_t TaskLifecycle::elapsedSeconds(Date start, Date end) {
    const double seconds = end.sinceReference - start.sinceReference;
    if (!(seconds >= 1)) return 0; // also NaN
    return saturatingFloorToInt64(seconds);
}

void TaskLifecycle::refreshCache() {
    // The valid flag matters for a fresh cache: its empty cwd equals an empty state_.cwd, and
    // without the flag the project would stay empty instead of becoming unknownProject.
    if (!cache_.valid || cache_.cwd != state_.cwd) {
        cache_.cwd = state_.cwd;
        cache_.project = state_.cwd.empty() ? std::string(unknownProject)
                                            : text::clipped(lastComponent(state_.cwd), RedeTask::projectLimit);
    }
    if (!cache_.valid || cache_.branch != state_.branch) {
        cache_.branch = state_.branch;
        cache_.clippedBranch.reset();
        if (state_.branch) cache_.clippedBranch = text::clipped(*state_.branch, RedeTask::branchLimit);
    }
    cache_.valid = true;
}

void TaskLifecycle::beginTask(Date at, std::optional<std::string> title, std::optional<std::int64_t> ordinal) {
    // A task still open when the next one begins has no known outcome. It is not stamped, so it
    // keeps its last update date.
    if (RedeTask* open = openTask()) {
        open->status = rawValue(TaskStatus::unknown);
        open->waiting.reset();
    }
    // Without an ordinal, tasks are numbered by position from 1: with three tasks present, the new
    // one gets 4.
    const std::int64_t number = ordinal.value_or(static_cast<std::int64_t>(state_.tasks.size()) + 1);
    refreshCache();

    RedeTask task;
    task.id = StableIDAllocator::shared().id(state_.agent, state_.sessionID, number, lease_);
    task.agent = state_.agent;
    task.title = title ? text::clipped(*title, RedeTask::titleLimit) : std::string(TaskTitle::unavailable);
    task.project = cache_.project;
    task.branch = cache_.clippedBranch;
    task.status = rawValue(TaskStatus::running);
    task.step = std::string(initialStep);
    task.startedAt = at;
    task.updatedAt = at;
    task.elapsedS = 0;
    task.source = std::string(logSource);
    state_.tasks.push_back(std::move(task));

    state_.current = static_cast<std::int64_t>(state_.tasks.size()) - 1;
    // Remembers whether the title was given or is the placeholder. The tool sets cleared below
    // belonged to the previous task.
    state_.titled = title.has_value();
    state_.blockingTools.clear();
    state_.pendingTools.clear();
}

// The update date only moves forward, and the elapsed time runs to the kept date. With a start at
// 100 and an update at 160, a record dated 130 leaves 160 and 60 seconds.
void TaskLifecycle::stamp(RedeTask& task, Date at) {
    if (task.updatedAt < at) task.updatedAt = at;
    // A task without a start counts from the record's date, not the kept one.
    task.elapsedS = elapsedSeconds(task.startedAt.value_or(at), task.updatedAt);
}

// When none of the three fields is set the edit reports no change, so the task's dates stay as
// they are.
void TaskLifecycle::clearProgress(Date at) {
    updateCurrent(at, false, [](RedeTask& t) {
        const bool had = t.progress || t.stepsDone || t.stepsTotal;
        t.progress.reset();
        t.stepsDone.reset();
        t.stepsTotal.reset();
        return had;
    });
}

void TaskLifecycle::markUnknown(Date at) {
    updateCurrent(at, false, [](RedeTask& t) {
        bool changed = assignChanged(t.status, rawValue(TaskStatus::unknown));
        if (t.waiting) {
            t.waiting.reset();
            changed = true;
        }
        return changed;
    });
}

void TaskLifecycle::touch(Date at) {
    // Forced, so the date and elapsed time advance although the edit reports no change.
    updateCurrent(at, true, [](RedeTask&) { return false; });
}

// A task already running with the resumed step and nothing to wait for is left untouched, date
// included.
void TaskLifecycle::resumeRunning(Date at) {
    updateCurrent(at, false, [](RedeTask& t) {
        bool changed = assignChanged(t.status, rawValue(TaskStatus::running));
        if (t.waiting) {
            t.waiting.reset();
            changed = true;
        }
        if (t.step != resumedStep) {
            t.step = std::string(resumedStep);
            changed = true;
        }
        return changed;
    });
}

bool TaskLifecycle::applyLocation(RedeTask& task) {
    refreshCache();
    bool changed = false;
    // An empty cwd leaves the task's project alone, whereas the branch is copied even when absent,
    // which clears it.
    if (!state_.cwd.empty()) changed = assignChanged(task.project, cache_.project);
    if (task.branch != cache_.clippedBranch) {
        task.branch = cache_.clippedBranch;
        changed = true;
    }
    return changed;
}

void TaskLifecycle::refreshLocation(Date at) {
    if (!hasOpenTask()) return;
    updateCurrent(at, false, [this](RedeTask& t) { return applyLocation(t); });
}

// Stores the title as given and leaves state_.titled alone; titleCandidate() returns text that is
// already clipped.
void TaskLifecycle::setTitle(std::string title, Date at) {
    updateCurrent(at, false, [&](RedeTask& t) { return assignChanged(t.title, std::move(title)); });
}

void TaskLifecycle::finish(TaskStatus status, Date at) {
    updateCurrent(at, true, [&](RedeTask& t) {
        t.status = rawValue(status);
        // Runs before stamp(), so t.updatedAt is still the earlier date. A finish at 130 after an
        // update at 160 is recorded as 160, and the finish never precedes the last update.
        t.finishedAt = at < t.updatedAt ? t.updatedAt : at;
        t.waiting.reset();
        t.step = std::string(finishedStep(status));
        if (status == TaskStatus::failed) t.error = TaskFailure{std::string(failureSummary), std::nullopt};
        return true;
    });
}

void TaskLifecycle::applySessionMeta(std::optional<std::string_view> cwd, std::optional<std::string_view> branch,
                                     std::optional<Date> at) {
    // An absent value keeps what is stored. Without a date only the state changes, and the open
    // task takes the new names at a later refreshLocation().
    if (cwd && *cwd != state_.cwd) state_.cwd = text::validUTF8(*cwd);
    if (branch && (!state_.branch || *branch != *state_.branch)) state_.branch = text::validUTF8(*branch);
    if (at) refreshLocation(*at);
}

std::optional<std::string> TaskLifecycle::titleCandidate(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const auto c = TaskTitle::clean(*value);
    // Tested on the cleaned text, so a prompt that cleans to nothing gives no title.
    if (c.empty() || TaskTitle::isInterruption(c) || TaskTitle::isNoise(c)) return std::nullopt;
    return clippedText(c, RedeTask::titleLimit);
}

std::string TaskLifecycle::clippedText(std::string_view value, std::size_t limit) {
    // Validating first keeps a replaced byte from counting as a character of its own.
    if (text::isValidUTF8(value)) return text::clipped(value, limit);
    return text::clipped(text::validUTF8(value), limit);
}

} // namespace rede
