/*
 * Narrows down who may be subscribed to a characteristic from events that do not say who switched
 * updates on. Connections, disconnections and notify events edit the per-characteristic sets and
 * counts inside changing(), which returns the difference in reachable devices, while settle()
 * moves devices from possible to credited once the counts leave no choice. The queries at the end
 * only read that state; reachesOnly() alone also weighs which devices have talked.
 */
#include "mac/peripheral/bluez/subscriber_tracker.hpp"

#include <algorithm>
#include <iterator>

namespace rede {

// Compares the reachable devices before and after the mutation. Characteristics the mutation adds
// start from an empty set, and erased ones read as empty afterwards, so both show up in full. A
// move from possible to credited reports nothing, since reachable() joins the two.
template <typename Mutation>
std::vector<SubscriberTracker::Change> SubscriberTracker::changing(Mutation mutation) {
    std::map<std::string, std::set<std::string>> before;
    for (const auto& entry : subscriptions_) before[entry.first] = reachable(entry.first);
    mutation();
    for (const auto& entry : subscriptions_) before.try_emplace(entry.first);
    std::vector<Change> changes;
    for (const auto& [characteristic, was] : before) {
        const std::set<std::string> now = reachable(characteristic);
        for (const auto& device : was)
            if (!now.count(device)) changes.push_back({device, characteristic, false});
        for (const auto& device : now)
            if (!was.count(device)) changes.push_back({device, characteristic, true});
    }
    return changes;
}

void SubscriberTracker::settle(Subscriptions& s) {
    s.atLeast = std::min(s.atLeast, s.atMost);
    if (!s.possible.empty() && s.atLeast >= s.possible.size()) {
        // Every possible device must hold one.
        const std::size_t count = s.possible.size();
        // The count is taken first because merge empties the possible set. With two possible
        // devices and both counts at 2, both are credited and the counts drop to 0.
        s.credited.merge(s.possible);
        s.possible.clear();
        s.atLeast -= count;
        s.atMost -= count;
    }
    if (s.atMost == 0) s.possible.clear();
}

std::vector<SubscriberTracker::Change> SubscriberTracker::connected(const std::string& device) {
    return changing([&] {
        if (!connected_.insert(device).second) return;
        // A subscription that came before its device's connection was heard of.
        for (auto& [characteristic, s] : subscriptions_)
            if (s.atMost > s.possible.size()) {
                // After a StartNotify with nobody connected the counts are 1 and 1, so the first
                // device to connect is credited at once.
                s.possible.insert(device);
                settle(s);
            }
    });
}

void SubscriberTracker::talked(const std::string& device) {
    if (connected_.count(device)) talked_.insert(device);
}

std::vector<SubscriberTracker::Change> SubscriberTracker::disconnected(const std::string& device) {
    return changing([&] {
        connected_.erase(device);
        talked_.erase(device);
        for (auto& [characteristic, s] : subscriptions_) {
            // The counts cover only the possible devices, so losing a credited one leaves them
            // alone. If A and B are possible with counts 1 and 1 and A leaves, B stays possible
            // with 0 and 1 until settled() or a StopNotify decides.
            if (s.credited.erase(device) || !s.possible.erase(device)) continue;
            // It held one or it did not: either way the rest fit the others.
            s.atLeast = s.atLeast > 0 ? s.atLeast - 1 : 0;
            s.atMost = std::min(s.atMost, s.possible.size());
            settle(s);
        }
        std::erase_if(subscriptions_,
                      [](const auto& entry) { return entry.second.credited.empty() && entry.second.atMost == 0; });
    });
}

std::vector<SubscriberTracker::Change> SubscriberTracker::startNotify(const std::string& characteristic) {
    return changing([&] {
        Subscriptions& s = subscriptions_[characteristic];
        // Any connected device but a credited one may have switched on.
        for (const auto& device : connected_)
            if (!s.credited.count(device)) s.possible.insert(device);
        // None: a credited one switched off unheard and on again.
        if (s.possible.empty() && !s.credited.empty()) return;
        ++s.atLeast;
        ++s.atMost;
        // A device holds at most one subscription, so the possible devices cap the count. With A
        // and B connected, the first StartNotify gives 1 and 1, and the second gives 2 and 2,
        // which credits both.
        if (!s.possible.empty()) s.atMost = std::min(s.atMost, s.possible.size());
        settle(s);
    });
}

std::vector<SubscriberTracker::Change> SubscriberTracker::stopNotify(const std::string& characteristic) {
    return changing([&] { subscriptions_.erase(characteristic); });
}

bool SubscriberTracker::unsettled() const {
    return std::any_of(subscriptions_.begin(), subscriptions_.end(), [](const auto& entry) {
        const Subscriptions& s = entry.second;
        return s.credited.empty() && s.atLeast == 0 && s.atMost > 0;
    });
}

std::vector<SubscriberTracker::Change> SubscriberTracker::settled() {
    return changing([&] {
        // bluetoothd calls StopNotify whenever its count falls to zero.
        for (auto& [characteristic, s] : subscriptions_)
            if (s.credited.empty() && s.atMost > 0) {
                // One subscription must remain, so a lone possible device gets credited; with
                // several, the doubt about which one stays.
                s.atLeast = std::max<std::size_t>(s.atLeast, 1);
                settle(s);
            }
    });
}

std::vector<SubscriberTracker::Change> SubscriberTracker::forgetSubscriptions() {
    // Connected and talked devices are kept, so a later StartNotify can still consider them.
    return changing([&] { subscriptions_.clear(); });
}

std::set<std::string> SubscriberTracker::reachable(const std::string& characteristic) const {
    const auto found = subscriptions_.find(characteristic);
    if (found == subscriptions_.end()) return {};
    std::set<std::string> devices = found->second.credited;
    devices.insert(found->second.possible.begin(), found->second.possible.end());
    return devices;
}

bool SubscriberTracker::maySubscribe(const std::string& device, const std::string& characteristic) const {
    return reachable(characteristic).count(device) > 0;
}

bool SubscriberTracker::credited(const std::string& device, const std::string& characteristic) const {
    const auto found = subscriptions_.find(characteristic);
    return found != subscriptions_.end() && found->second.credited.count(device);
}

SubscriberTracker::Holders SubscriberTracker::assumedHolders(const Subscriptions& s) const {
    std::set<std::string> talkers;
    for (const auto& device : s.possible)
        if (talked_.count(device)) talkers.insert(device);
    // One that has not talked must hold one: nothing to assume.
    if (s.atLeast > talkers.size()) return {s.credited, s.atMost};
    Holders holders{s.credited, std::min(s.atMost, talkers.size())};
    // The talkers use up every uncertain subscription. With A, B and C possible, counts 1 and 1
    // and only A having talked, A becomes certain and reachesOnly() holds for it, although B and C
    // stay possible.
    if (!talkers.empty() && s.atLeast == talkers.size()) {
        holders.certain.merge(talkers);
        holders.atMost = 0;
    }
    return holders;
}

bool SubscriberTracker::reachesOnly(const std::string& device, const std::string& characteristic) const {
    const auto found = subscriptions_.find(characteristic);
    if (found == subscriptions_.end()) return false;
    const Holders holders = assumedHolders(found->second);
    return holders.atMost == 0 && holders.certain == std::set<std::string>{device};
}

std::vector<std::string> SubscriberTracker::othersThatMaySubscribe(const std::string& device,
                                                                   const std::string& characteristic) const {
    std::vector<std::string> others;
    // Uses the full reachable set, so it can name silent devices even when reachesOnly() is true.
    for (const auto& other : reachable(characteristic))
        if (other != device) others.push_back(other);
    return others;
}

std::size_t SubscriberTracker::subscriberCount(const std::string& characteristic) const {
    const auto found = subscriptions_.find(characteristic);
    // Adds the upper count, not the number of possible devices: three candidates for one
    // StartNotify count as 1.
    return found == subscriptions_.end() ? 0 : found->second.credited.size() + found->second.atMost;
}

} // namespace rede
