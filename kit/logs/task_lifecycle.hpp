#pragma once

#include "kit/logs/session_log_state.hpp"
#include "kit/model/stable_id_allocator.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace rede {

// Derived texts of the parser's location, kept so that the per-record refresh
// does not clip the same names again.
struct LocationCache {
    std::string cwd;
    std::string project;
    std::optional<std::string> branch;
    std::optional<std::string> clippedBranch;
    bool valid = false;
};

// The task lifecycle every record handler goes through: begin a task, change
// the open one under the one update rule, finish it.
class TaskLifecycle {
public:
    static constexpr std::string_view unknownProject = "未知项目";
    static constexpr std::string_view initialStep = "正在处理";
    static constexpr std::string_view resumedStep = "继续处理";
    static constexpr std::string_view logSource = "log";

    // `lease` holds the session of the ids it hands out, when given.
    TaskLifecycle(SessionLogState& state, LocationCache& cache, StableIDAllocator::Lease* lease = nullptr)
        : state_(state), cache_(cache), lease_(lease) {}

    SessionLogState& state() { return state_; }

    bool hasOpenTask() const;
    // The open task, or nullptr.
    RedeTask* openTask();

    void beginTask(Date at, std::optional<std::string> title, std::optional<std::int64_t> ordinal);

    // The update rule. `change` edits the open task and returns whether it
    // altered any field; an unforced change that altered nothing leaves the
    // task untouched.
    template <typename Change>
    void updateCurrent(Date at, bool force, Change&& change) {
        RedeTask* task = openTask();
        if (!task) return;
        const bool changed = change(*task);
        if (!force && !changed) return;
        stamp(*task, at);
    }

    void clearProgress(Date at);
    void markUnknown(Date at);
    void touch(Date at);
    void resumeRunning(Date at);
    void refreshLocation(Date at);
    void setTitle(std::string title, Date at);
    void finish(TaskStatus status, Date at);

    void applySessionMeta(std::optional<std::string_view> cwd, std::optional<std::string_view> branch,
                          std::optional<Date> at);

    // A usable title from a user's text, clipped to the title limit.
    static std::optional<std::string> titleCandidate(std::optional<std::string_view> text);

    // Text from a log made valid UTF-8 and clipped to `limit` characters.
    static std::string clippedText(std::string_view text, std::size_t limit);

    // Whole seconds from `start` to `end`, truncated; 0 below one second and
    // for NaN, saturated at the integer's range.
    static std::int64_t elapsedSeconds(Date start, Date end);

private:
    void stamp(RedeTask& task, Date at);
    bool applyLocation(RedeTask& task);
    void refreshCache();

    SessionLogState& state_;
    LocationCache& cache_;
    StableIDAllocator::Lease* lease_;
};

// Assigns and reports whether the value changed.
template <typename T, typename U>
bool assignChanged(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
}

} // namespace rede
