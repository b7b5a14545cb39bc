#pragma once

#include "kit/model/control.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace rede {

// Which changed tasks are due for sending: changes coalesce for a quarter of
// a second, then each task goes out at most once a second (five in low power).
// Times are seconds of system uptime.
struct PublicationSchedule {
    using IDs = std::set<std::string, std::less<>>;

    static constexpr double coalescing = 0.25;
    static constexpr double normalInterval = 1.0;
    static constexpr double lowPowerInterval = 5.0;

    std::optional<double> dirtySince;
    std::map<std::string, double, std::less<>> lastSent;

    // The pending ids to send now; urgent changes go at once.
    IDs due(const IDs& pending, bool urgent, Cadence cadence, double now);
    bool isDue(std::string_view id, Cadence cadence, double now) const;
    void markSent(const IDs& ids, double at);

    friend bool operator==(const PublicationSchedule&, const PublicationSchedule&) = default;
};

} // namespace rede
