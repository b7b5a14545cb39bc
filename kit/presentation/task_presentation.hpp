#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/presentation/time_zone.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// The phone's sections and the wording of a task's status, detail and times.
// The text operations depend only on their arguments.
class TaskPresentation {
public:
    static constexpr double needsYouWindowSeconds = 900;
    static constexpr std::size_t detailLimit = 120;
    static constexpr std::size_t unknownDetailLimit = 80;

    TaskPresentation(std::span<const RedeTask> tasks, Date now, bool includeCursor);

    const std::vector<RedeTask>& tasks() const { return tasks_; }
    Date now() const { return now_; }

    // Waiting tasks, and failed tasks that ended less than 900 s ago.
    std::vector<RedeTask> needsYou() const;
    std::vector<RedeTask> running() const;
    // Ended tasks outside the needs-you section, newest update first.
    std::vector<RedeTask> finished() const;
    // One agent's open tasks outside the needs-you section; only the first
    // when collapsed.
    std::vector<RedeTask> tasks(Agent agent, bool collapsed) const;

    static std::string detail(const RedeTask& task, Date now, const TimeZone& zone);
    static std::string unknownDetail(const RedeTask& task, Date now, const TimeZone& zone);
    static std::string statusLabel(const RedeTask& task);
    static std::string lastUpdatedText(const RedeTask& task, Date now, const TimeZone& zone);
    static std::string relativeTime(Date date, Date now, const TimeZone& zone);
    static std::string absoluteDate(Date date, Date now, const TimeZone& zone);
    // False for blank text, placeholder steps, interruption markers and injected text.
    static bool isMeaningful(std::string_view text);

private:
    std::vector<RedeTask> tasks_;
    Date now_;
};

} // namespace rede
