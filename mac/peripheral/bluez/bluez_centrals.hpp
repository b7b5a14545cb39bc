#pragma once

#include "mac/peripheral/bluez/posted_delegate.hpp"
#include "mac/peripheral/bluez/subscriber_tracker.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rede {

// The connected devices of our adapter as the delegate's centrals: the
// update length their requests agreed, and their subscriptions. Every
// subscription change and disconnect is told to the delegate.
class BluezCentrals {
public:
    explicit BluezCentrals(PostedDelegate& delegate) : delegate_(delegate) {}

    BluezCentrals(const BluezCentrals&) = delete;
    BluezCentrals& operator=(const BluezCentrals&) = delete;

    void connected(const std::string& device);
    // Unsubscribes the device from everything, then reports its disconnect.
    void disconnected(const std::string& device);
    // The connected devices, oldest path first.
    std::vector<std::string> devices() const;

    // The device claims the subscriptions waiting for an owner; the
    // delegate hears of them before it hears of the request.
    Central requestFrom(const std::string& device, std::optional<std::size_t> mtu);

    void startNotify(const std::string& characteristic);
    void stopNotify(const std::string& characteristic);
    // Our service or bluetoothd went away: nobody is subscribed any more.
    void forgetSubscriptions() { subscriptions_.forgetSubscriptions(); }

    bool subscribed(const std::string& device, const std::string& characteristic) const {
        return subscriptions_.subscribed(device, characteristic);
    }
    bool reachesOnly(const std::string& device, const std::string& characteristic) const {
        return subscriptions_.reachesOnly(device, characteristic);
    }
    std::size_t subscriberCount(const std::string& characteristic) const {
        return subscriptions_.subscriberCount(characteristic);
    }

private:
    struct Device {
        std::optional<std::size_t> mtu;
    };

    Device& heardFrom(const std::string& device);
    Central centralOf(const std::string& device) const;
    void tell(const std::vector<SubscriberTracker::Change>& changes);

    PostedDelegate& delegate_;
    std::map<std::string, Device> devices_; // by object path
    SubscriberTracker subscriptions_;
};

} // namespace rede
