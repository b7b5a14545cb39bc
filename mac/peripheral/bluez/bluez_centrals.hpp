#pragma once

#include "mac/peripheral/bluez/posted_delegate.hpp"
#include "mac/peripheral/bluez/silent_device_limit.hpp"
#include "mac/peripheral/bluez/subscriber_tracker.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <QTimer>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rede {

// The connected devices of our adapter as the delegate's centrals: the
// update length their requests agreed, and the subscriptions they may hold.
// The delegate is told a central subscribed as soon as it may hold a
// subscription, and unsubscribed once it certainly holds none; every
// disconnect is told after its unsubscriptions.
class BluezCentrals {
public:
    struct Options {
        // How long after a disconnect the StopNotify it caused may still come.
        double settleTime = 1.0;
        // How long a device that talked to us may stay silent while a reply
        // waits because of it (SilentDeviceLimit).
        double silenceGrace = 10.0;
    };
    // Asks bluetoothd to disconnect the device.
    using Disconnect = std::function<void(const std::string& device)>;

    BluezCentrals(PostedDelegate& delegate, Options options, Disconnect disconnect);

    BluezCentrals(const BluezCentrals&) = delete;
    BluezCentrals& operator=(const BluezCentrals&) = delete;

    void connected(const std::string& device);
    // Unsubscribes the device from everything, then reports its disconnect.
    void disconnected(const std::string& device);
    // The connected devices, oldest path first.
    std::vector<std::string> devices() const;

    // A request named the device: it is connected and has talked to us.
    Central requestFrom(const std::string& device, std::optional<std::size_t> mtu);

    void startNotify(const std::string& characteristic);
    void stopNotify(const std::string& characteristic);
    // Our service or bluetoothd went away: nobody is subscribed any more.
    void forgetSubscriptions();

    bool maySubscribe(const std::string& device, const std::string& characteristic) const {
        return subscriptions_.maySubscribe(device, characteristic);
    }
    bool reachesOnly(const std::string& device, const std::string& characteristic) const {
        return subscriptions_.reachesOnly(device, characteristic);
    }
    std::size_t subscriberCount(const std::string& characteristic) const {
        return subscriptions_.subscriberCount(characteristic);
    }

    // An update for the device was withheld because others may hear it too.
    void heldBack(const std::string& device, const std::string& characteristic);
    // An update for the device went out on the characteristic.
    void delivered(const std::string& device) { limit_.delivered(device); }

private:
    struct Device {
        std::optional<std::size_t> mtu;
    };

    Device& heardFrom(const std::string& device);
    Central centralOf(const std::string& device) const;
    void tell(const std::vector<SubscriberTracker::Change>& changes);
    void checkSilence();

    PostedDelegate& delegate_;
    Disconnect disconnect_;
    std::map<std::string, Device> devices_; // by object path
    SubscriberTracker subscriptions_;
    SilentDeviceLimit limit_;
    // What the withheld replies were for, per addressee.
    std::map<std::string, std::string> heldBackOn_;
    QTimer settleTimer_;
    QTimer silenceTimer_;
};

} // namespace rede
