/*
 * Estimates how long active tasks have been running between messages. record stores a sample per
 * task, elapsed extends it by the local time passed since, and freeze stores fixed values for when
 * the clock is not ticking. The sample and frozen maps are both keyed by task id, and retain trims
 * them together.
 */
#include "kit/presentation/task_elapsed_clock.hpp"

#include "kit/platform/integer_range.hpp"
#include "kit/platform/saturating.hpp"

namespace rede {
namespace {

// Whole seconds of a positive span, 0 for anything else (NaN included).
std::int64_t wholePositiveSeconds(double seconds) { return seconds > 0 ? saturatingFloorToInt64(seconds) : 0; }

} // namespace

void TaskElapsedClock::record(const RedeTask& task, std::int64_t timestamp, double at) {
    std::int64_t gap = 0;
    if (task.isActive()) {
        // Adds the time between the task's last update and the message: 100 elapsed seconds,
        // updated at 1000 and sent at 1005, give a sample of 105.
        gap = wholePositiveSeconds(static_cast<double>(timestamp) - task.updatedAt.unixSeconds());
        if (gap < 1) {
            gap = 0;
        }
    }
    samples_.insert_or_assign(task.id, Sample{at, saturatingAdd(task.elapsedS, gap)});
    // A new sample outdates the held value, which elapsed would otherwise still return while not
    // ticking.
    if (const auto it = frozen_.find(task.id); it != frozen_.end()) {
        frozen_.erase(it);
    }
}

// A now earlier than the sample adds 0, so the result does not drop below the sampled value.
std::int64_t TaskElapsedClock::extrapolated(const Sample& sample, double now) const {
    return saturatingAdd(sample.elapsed, wholePositiveSeconds(now - sample.time));
}

std::int64_t TaskElapsedClock::elapsed(const RedeTask& task, bool ticking, double now) const {
    if (!task.isActive()) {
        return task.elapsedS;
    }
    // The sample wins while ticking, then the frozen value, then the task's own figure.
    if (ticking) {
        if (const auto it = samples_.find(task.id); it != samples_.end()) {
            return extrapolated(it->second, now);
        }
    }
    if (const auto it = frozen_.find(task.id); it != frozen_.end()) {
        return it->second;
    }
    return task.elapsedS;
}

void TaskElapsedClock::freeze(std::span<const RedeTask> tasks, double at) {
    for (const RedeTask& task : tasks) {
        std::int64_t value = task.elapsedS;
        if (task.isActive()) {
            // Without a sample an earlier held value is kept. Samples stay in place, so ticking
            // later resumes from them and includes the frozen time.
            if (const auto sample = samples_.find(task.id); sample != samples_.end()) {
                value = extrapolated(sample->second, at);
            } else if (const auto held = frozen_.find(task.id); held != frozen_.end()) {
                value = held->second;
            }
        }
        frozen_.insert_or_assign(task.id, value);
    }
}

void TaskElapsedClock::retain(const std::set<std::string, std::less<>>& ids) {
    std::erase_if(samples_, [&](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(frozen_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

} // namespace rede
