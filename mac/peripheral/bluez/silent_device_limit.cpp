#include "mac/peripheral/bluez/silent_device_limit.hpp"

#include <algorithm>

namespace rede {

void SilentDeviceLimit::left(const std::string& device) {
    lastHeard_.erase(device);
    heldBack_.erase(device);
    disconnecting_.erase(device);
}

SilentDeviceLimit::Verdict
SilentDeviceLimit::check(double now, const std::function<std::vector<std::string>(const std::string&)>& mayAlsoHear,
                         const std::function<bool(const std::string&)>& serving) {
    Verdict verdict;
    const auto later = [&](double at) { verdict.recheckAt = std::min(verdict.recheckAt.value_or(at), at); };
    // A held-back reply counts for twice the grace period, so a device that
    // talked just before it was held back still comes due while it counts.
    const double counts = 2 * grace_;
    std::erase_if(heldBack_, [&](const auto& entry) { return now - entry.second >= counts; });
    for (const auto& [addressee, since] : heldBack_) {
        for (const std::string& device : mayAlsoHear(addressee)) {
            const auto heard = lastHeard_.find(device);
            if (heard == lastHeard_.end() || heldBack_.count(device) || disconnecting_.count(device) || serving(device))
                continue;
            if (now - heard->second >= grace_) {
                disconnecting_.insert(device);
                verdict.disconnect.push_back(device);
            } else if (heard->second + grace_ < since + counts) {
                // Silent long enough by then, and the reply still counts as held back.
                later(heard->second + grace_);
            }
        }
    }
    return verdict;
}

} // namespace rede
