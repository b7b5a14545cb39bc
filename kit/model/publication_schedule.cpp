/*
 * Picks which pending ids to send now. due records no send times, so markSent must follow a send,
 * or the per-task intervals have nothing to measure from.
 */
#include "kit/model/publication_schedule.hpp"

namespace rede {

PublicationSchedule::IDs PublicationSchedule::due(const IDs& pending, bool urgent, Cadence cadence, double now) {
    if (pending.empty()) return {};
    if (urgent) {
        dirtySince.reset();
        return pending;
    }
    // Set only when no window is running, so later changes don't extend it: a first call at 10.0
    // opens the gate at 10.25.
    if (!dirtySince) dirtySince = now;
    if (now - *dirtySince < coalescing) return {};

    IDs result;
    for (const std::string& id : pending) {
        // pending is sorted, so the end hint is always right.
        if (isDue(id, cadence, now)) result.insert(result.end(), id);
    }
    return result;
}

bool PublicationSchedule::isDue(std::string_view id, Cadence cadence, double now) const {
    const auto sent = lastSent.find(id);
    if (sent == lastSent.end()) return true; // never sent: now − (−∞) passes any interval
    const double interval = cadence == Cadence::lowpower ? lowPowerInterval : normalInterval;
    return now - sent->second >= interval;
}

void PublicationSchedule::markSent(const IDs& ids, double at) {
    for (const std::string& id : ids) lastSent.insert_or_assign(id, at);
    dirtySince.reset();
}

} // namespace rede
