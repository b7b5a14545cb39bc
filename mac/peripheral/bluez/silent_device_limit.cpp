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
    std::erase_if(heldBack_, [&](const auto& entry) { return now - entry.second >= grace_; });
    for (const auto& [addressee, since] : heldBack_) {
        for (const std::string& device : mayAlsoHear(addressee)) {
            const auto heard = lastHeard_.find(device);
            if (heard == lastHeard_.end() || heldBack_.count(device) || disconnecting_.count(device) || serving(device))
                continue;
            if (now - heard->second >= grace_) {
                disconnecting_.insert(device);
                verdict.disconnect.push_back(device);
            } else if (heard->second <= since) {
                // Silent long enough by then, and the reply still counts as held back.
                later(heard->second + grace_);
            }
        }
    }
    return verdict;
}

} // namespace rede
