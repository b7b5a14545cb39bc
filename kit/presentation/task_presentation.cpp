/*
 * Sorts a filtered copy of the tasks into sections and words a task's status, detail and times in
 * Chinese. The constructor filters once and fixes the current time, and each section is computed
 * afresh from those two on every call. The needs-you section has precedence: the finished and
 * per-agent lists compute it first and leave out its ids. The wording functions are static and
 * form a chain, from a meaningful step to the last update, then to a relative time, and for old or
 * odd instants to a calendar date.
 */
#include "kit/presentation/task_presentation.hpp"

#include "kit/model/task_selection.hpp"
#include "kit/model/task_title.hpp"
#include "kit/platform/text.hpp"
#include "kit/presentation/local_date_format.hpp"
#include "kit/presentation/task_order_keys.hpp"
#include "kit/presentation/task_visibility.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace rede {
namespace {

// Matched against the whole trimmed step, so a longer step that merely contains one of these texts
// is not rejected by this list.
constexpr std::array<std::string_view, 6> placeholderSteps{
    "正在处理", "继续处理", "状态未知", "本轮已结束", "本轮已中止", "本轮失败",
};

// These positions, and the bare numbers in isEnded() and statusLabel(), follow the order of
// TaskStatus; reordering that enum means changing them all.
constexpr std::size_t runningIndex = 1;
constexpr std::size_t waitingIndex = 2;
constexpr std::size_t failedIndex = 4;

// Done, failed or cancelled, as statusLabel() words 3, 4 and 5. Unknown (6) and unrecognised (7)
// statuses do not count as ended, so such tasks stay in their agent's open list.
bool isEnded(const RedeTask& task) {
    const std::size_t index = statusIndex(task);
    return index == 3 || index == 4 || index == 5;
}

// Strictly newer, so equal dates compare false both ways and the stable sorts keep their incoming
// order. A NaN date goes last.
bool newerUpdate(const RedeTask& a, const RedeTask& b) { return dateKey(a.updatedAt) > dateKey(b.updatedAt); }

// The set holds views into the tasks' id strings. The vector passed in must stay alive and
// unchanged while the set is used, which is why callers keep it in a named local.
std::set<std::string_view> idsOf(const std::vector<RedeTask>& tasks) {
    std::set<std::string_view> ids;
    for (const RedeTask& task : tasks) {
        ids.insert(task.id);
    }
    return ids;
}

// The trimmed step when it says something about the task.
std::optional<std::string_view> meaningfulStep(const RedeTask& task) {
    if (!task.step) {
        return std::nullopt;
    }
    const std::string_view step = text::trimmed(*task.step);
    if (!TaskPresentation::isMeaningful(step)) {
        return std::nullopt;
    }
    return step;
}

} // namespace

TaskPresentation::TaskPresentation(std::span<const RedeTask> tasks, Date now, bool includeCursor)
    : tasks_(TaskVisibility::visible(tasks, includeCursor)), now_(now) {}

std::vector<RedeTask> TaskPresentation::needsYou() const {
    std::vector<RedeTask> section;
    for (const RedeTask& task : tasks_) {
        const std::size_t index = statusIndex(task);
        if (index == waitingIndex) {
            section.push_back(task);
        } else if (index == failedIndex) {
            // A failure without an end time is aged from its last update.
            const Date ended = task.finishedAt.value_or(task.updatedAt);
            // With a window of 900 s, a failure 899 s old is still listed and one exactly 900 s
            // old is not. A NaN age fails the comparison too, which leaves the task to finished().
            if (now_.sinceReference - ended.sinceReference < needsYouWindowSeconds) {
                section.push_back(task);
            }
        }
    }
    // Waiting tasks come before failed ones whatever their dates; within each group the newest
    // update is first.
    std::ranges::stable_sort(section, [](const RedeTask& a, const RedeTask& b) {
        const bool aWaits = statusIndex(a) == waitingIndex;
        const bool bWaits = statusIndex(b) == waitingIndex;
        if (aWaits != bWaits) {
            return aWaits;
        }
        return newerUpdate(a, b);
    });
    return section;
}

// Unlike the other sections this one is not sorted: it keeps the order in which the tasks were
// given.
std::vector<RedeTask> TaskPresentation::running() const {
    std::vector<RedeTask> section;
    std::ranges::copy_if(tasks_, std::back_inserter(section),
                         [](const RedeTask& task) { return statusIndex(task) == runningIndex; });
    return section;
}

std::vector<RedeTask> TaskPresentation::finished() const {
    const std::vector<RedeTask> urgent = needsYou();
    const std::set<std::string_view> urgentIDs = idsOf(urgent);
    std::vector<RedeTask> section;
    // A recent failure is both ended and urgent; the id check keeps it from appearing in two
    // sections at once.
    std::ranges::copy_if(tasks_, std::back_inserter(section),
                         [&](const RedeTask& task) { return isEnded(task) && !urgentIDs.contains(task.id); });
    std::ranges::stable_sort(section, newerUpdate);
    return section;
}

std::vector<RedeTask> TaskPresentation::tasks(Agent agent, bool collapsed) const {
    const std::vector<RedeTask> urgent = needsYou();
    const std::set<std::string_view> urgentIDs = idsOf(urgent);
    std::vector<RedeTask> list;
    // Waiting tasks are all urgent and older failures have ended, so what normally remains is
    // queued, running, unknown and unrecognised tasks.
    std::ranges::copy_if(tasks_, std::back_inserter(list), [&](const RedeTask& task) {
        return task.agent == agent && !urgentIDs.contains(task.id) && !isEnded(task);
    });
    // A lower priority number sorts first, and the update time decides between equal priorities.
    // The order matters for the collapsed form, which keeps just the front task.
    std::ranges::stable_sort(list, [](const RedeTask& a, const RedeTask& b) {
        const int priorityA = TaskSelection::priority(a);
        const int priorityB = TaskSelection::priority(b);
        if (priorityA != priorityB) {
            return priorityA < priorityB;
        }
        return newerUpdate(a, b);
    });
    if (collapsed && list.size() >= 2) {
        list.resize(1);
    }
    return list;
}

bool TaskPresentation::isMeaningful(std::string_view candidate) {
    // Trimmed here as well because this is a public entry point and callers may pass raw text.
    const std::string_view trimmed = text::trimmed(candidate);
    if (trimmed.empty() || std::ranges::find(placeholderSteps, trimmed) != placeholderSteps.end()) {
        return false;
    }
    // The title rules judge a text by its clean form, so judging the clean
    // form once covers both the text and its first line.
    const std::string_view clean = TaskTitle::clean(trimmed);
    return !clean.empty() && !TaskTitle::isInterruption(clean) && !TaskTitle::isNoise(clean);
}

std::string TaskPresentation::detail(const RedeTask& task, Date now, const TimeZone& zone) {
    if (const auto step = meaningfulStep(task)) {
        return text::clipped(*step, detailLimit);
    }
    return lastUpdatedText(task, now, zone);
}

// Keeps the update time even when there is a step, unlike detail(), which shows one or the other.
// The step gets a shorter limit, 80 instead of 120, as it shares the line.
std::string TaskPresentation::unknownDetail(const RedeTask& task, Date now, const TimeZone& zone) {
    std::string out = "状态未知 · ";
    if (const auto step = meaningfulStep(task)) {
        out += text::clipped(*step, unknownDetailLimit);
        out += " · ";
    }
    out += lastUpdatedText(task, now, zone);
    return out;
}

std::string TaskPresentation::lastUpdatedText(const RedeTask& task, Date now, const TimeZone& zone) {
    return "最后更新 " + relativeTime(task.updatedAt, now, zone);
}

std::string TaskPresentation::statusLabel(const RedeTask& task) {
    switch (statusIndex(task)) {
    case 0:
        return "排队中";
    case 1:
        return "运行中";
    case 2:
        // Only permission and question have wording of their own; another kind, or a waiting task
        // without details, gets the review label.
        if (task.waiting && task.waiting->kind == Waiting::Kind::permission) {
            return "等你批准";
        }
        if (task.waiting && task.waiting->kind == Waiting::Kind::question) {
            return "等你回答";
        }
        return "等你审阅";
    case 3:
        return "已完成";
    case 4:
        // A recorded error's summary replaces the generic failure label.
        return task.error ? task.error->summary : "失败";
    case 5:
        return "已取消";
    default:
        return "状态未知";
    }
}

std::string TaskPresentation::relativeTime(Date date, Date now, const TimeZone& zone) {
    const double seconds = now.sinceReference - date.sinceReference;
    // An instant up to 90 s ahead of now is tolerated as clock difference and reads as just now.
    // Further ahead, or NaN or infinite, it becomes a date, which also keeps such values away from
    // the integer cast below.
    if (!std::isfinite(seconds) || seconds < -90) {
        return absoluteDate(date, now, zone);
    }
    if (seconds < 45) {
        return "刚刚";
    }
    // From 45 to 59 s the division truncates to 0, so the maximum lifts it to one minute.
    const double minutes = std::max(1.0, std::trunc(seconds / 60));
    // 10080 minutes are seven days, so 10079 still reads as 6 days (10079 / 1440) and the next
    // minute switches to a date. The check precedes the cast, so a huge value never reaches it.
    if (minutes > 10079) {
        return absoluteDate(date, now, zone);
    }
    const auto wholeMinutes = static_cast<std::int64_t>(minutes);
    if (wholeMinutes < 60) {
        return std::to_string(wholeMinutes) + " 分钟前";
    }
    // 1439 minutes give 23 hours; 1440 is the first value worded as a day.
    if (wholeMinutes <= 1439) {
        return std::to_string(wholeMinutes / 60) + " 小时前";
    }
    return std::to_string(wholeMinutes / 1440) + " 天前";
}

std::string TaskPresentation::absoluteDate(Date date, Date now, const TimeZone& zone) {
    // Both instants are converted in the same zone before their years are compared. At UTC+8,
    // 20:00 UTC on 31 December already belongs to the new year, so the year is left out if now is
    // in that year too.
    const LocalDateTime when = localDateTime(date, zone);
    const LocalDateTime reference = localDateTime(now, zone);
    return formatLocalDate(when, when.year == reference.year ? "M月d日" : "yyyy年M月d日");
}

} // namespace rede
