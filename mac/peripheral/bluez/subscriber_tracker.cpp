#include "mac/peripheral/bluez/subscriber_tracker.hpp"

#include <algorithm>

namespace rede {

std::vector<SubscriberTracker::Change> SubscriberTracker::disconnected(const std::string& device) {
    std::vector<Change> changes;
    connected_.erase(device);
    for (auto& [characteristic, devices] : claimed_)
        if (devices.erase(device)) changes.push_back({device, characteristic, false});
    for (auto& [characteristic, count] : unclaimed_) count = std::min(count, candidates(characteristic));
    return changes;
}

std::vector<SubscriberTracker::Change> SubscriberTracker::stopNotify(const std::string& characteristic) {
    std::vector<Change> changes;
    unclaimed_.erase(characteristic);
    const auto found = claimed_.find(characteristic);
    if (found == claimed_.end()) return changes;
    for (const auto& device : found->second) changes.push_back({device, characteristic, false});
    claimed_.erase(found);
    return changes;
}

std::vector<SubscriberTracker::Change> SubscriberTracker::requestFrom(const std::string& device) {
    std::vector<Change> changes;
    connected_.insert(device);
    for (auto& [characteristic, count] : unclaimed_) {
        if (count == 0 || !claimed_[characteristic].insert(device).second) continue;
        --count;
        changes.push_back({device, characteristic, true});
    }
    return changes;
}

void SubscriberTracker::forgetSubscriptions() {
    claimed_.clear();
    unclaimed_.clear();
}

bool SubscriberTracker::subscribed(const std::string& device, const std::string& characteristic) const {
    const auto found = claimed_.find(characteristic);
    return found != claimed_.end() && found->second.count(device);
}

bool SubscriberTracker::reachesOnly(const std::string& device, const std::string& characteristic) const {
    return subscribed(device, characteristic) && subscriberCount(characteristic) == 1;
}

std::size_t SubscriberTracker::subscriberCount(const std::string& characteristic) const {
    std::size_t count = 0;
    if (const auto found = claimed_.find(characteristic); found != claimed_.end()) count += found->second.size();
    if (const auto found = unclaimed_.find(characteristic); found != unclaimed_.end()) count += found->second;
    return count;
}

std::size_t SubscriberTracker::candidates(const std::string& characteristic) const {
    const auto found = claimed_.find(characteristic);
    std::size_t count = 0;
    for (const auto& device : connected_)
        if (found == claimed_.end() || !found->second.count(device)) ++count;
    return count;
}

} // namespace rede
