#include "mac/peripheral/bluez/bluez_centrals.hpp"

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"

#include <algorithm>

namespace rede {

void BluezCentrals::connected(const std::string& device) { heardFrom(device); }

BluezCentrals::Device& BluezCentrals::heardFrom(const std::string& device) {
    const bool known = devices_.count(device);
    Device& found = devices_[device];
    subscriptions_.connected(device);
    if (!known) qCDebug(bluezLog) << "device connected" << device.c_str();
    return found;
}

void BluezCentrals::disconnected(const std::string& device) {
    const auto known = devices_.find(device);
    const Central central = centralOf(device);
    const auto changes = subscriptions_.disconnected(device);
    tell(changes);
    if (known != devices_.end() || !changes.empty()) {
        qCDebug(bluezLog) << "device disconnected" << device.c_str();
        delegate_.didDisconnect(central);
    }
    if (known != devices_.end()) devices_.erase(known);
}

std::vector<std::string> BluezCentrals::devices() const {
    std::vector<std::string> paths;
    paths.reserve(devices_.size());
    for (const auto& entry : devices_) paths.push_back(entry.first);
    return paths;
}

Central BluezCentrals::requestFrom(const std::string& device, std::optional<std::size_t> mtu) {
    Device& known = heardFrom(device);
    if (mtu) known.mtu = mtu;
    tell(subscriptions_.requestFrom(device));
    return centralOf(device);
}

void BluezCentrals::startNotify(const std::string& characteristic) { subscriptions_.startNotify(characteristic); }

void BluezCentrals::stopNotify(const std::string& characteristic) { tell(subscriptions_.stopNotify(characteristic)); }

Central BluezCentrals::centralOf(const std::string& device) const {
    Central central{device, bluez::minimumMTU - bluez::attHeaderLength};
    if (const auto found = devices_.find(device); found != devices_.end() && found->second.mtu)
        // No value is longer than an attribute, whatever MTU was agreed.
        central.maximumUpdateValueLength =
            std::min<std::size_t>(*found->second.mtu - bluez::attHeaderLength, bluez::maximumAttributeLength);
    return central;
}

void BluezCentrals::tell(const std::vector<SubscriberTracker::Change>& changes) {
    for (const auto& change : changes) {
        qCDebug(bluezLog) << (change.subscribed ? "subscribed" : "unsubscribed") << change.device.c_str()
                          << change.characteristic.c_str();
        if (change.subscribed)
            delegate_.didSubscribe(centralOf(change.device), change.characteristic);
        else
            delegate_.didUnsubscribe(centralOf(change.device), change.characteristic);
    }
}

} // namespace rede
