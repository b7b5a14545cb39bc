#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/presentation/time_zone.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace rede {

// What one board row says: every text of the row, computed from its fields
// and the current time, with nothing kept between builds.
struct TaskRowContent {
    RedeTask task{};
    std::int64_t elapsed = 0; // live seconds of a running or waiting task
    bool online = true;       // false: a last known state, live times read "—"
    std::optional<std::string> time = std::nullopt;
    double clockSkew = 0;
    bool showCommand = false;

    // The live elapsed seconds at the board's tick: how long a waiting task
    // has waited, or how far any other task has run since its last update.
    static std::int64_t elapsedAt(const RedeTask& task, Date tick);

    std::string title() const;
    std::string timeText(Date now, const TimeZone& zone = SystemTimeZone{}) const;
    std::string statusLabel() const;
    std::string detailText(Date now, const TimeZone& zone = SystemTimeZone{}) const;
    std::string caption() const;
    // Title，agent，status，detail，caption time[，离线，最后已知状态]
    std::string accessibleLabel(Date now, const TimeZone& zone = SystemTimeZone{}) const;
};

} // namespace rede
