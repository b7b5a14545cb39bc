#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rede {

// Which connected device is subscribed to which characteristic, as far as
// bluetoothd lets an application know.
//
// bluetoothd calls StartNotify once for every device that switches a
// characteristic's notifications or indications on, without naming it, and
// StopNotify only when the last subscriber switches off (its own count of
// client configurations). A device names itself only in the `device` option
// of its reads and writes. So a StartNotify is held as an unclaimed
// subscription until a device that holds no subscription to that
// characteristic makes a request; that device then claims it. Devices that
// never touch our service (a headset, a mouse) therefore never claim one,
// whenever they connect or disconnect.
//
// Devices and characteristics are plain names: object paths and UUIDs.
class SubscriberTracker {
public:
    struct Change {
        std::string device;
        std::string characteristic;
        bool subscribed = false;
        friend bool operator==(const Change&, const Change&) = default;
    };

    void connected(const std::string& device) { connected_.insert(device); }
    // Its claimed subscriptions end. An unclaimed one may have been its own:
    // no more stay unclaimed than connected devices without a claim.
    std::vector<Change> disconnected(const std::string& device);

    void startNotify(const std::string& characteristic) { ++unclaimed_[characteristic]; }
    // Every subscriber of the characteristic has gone.
    std::vector<Change> stopNotify(const std::string& characteristic);

    // A request named the device: it claims one waiting subscription of each
    // characteristic it does not hold yet.
    std::vector<Change> requestFrom(const std::string& device);

    // Our service or bluetoothd went away: nobody is subscribed any more.
    void forgetSubscriptions();

    bool subscribed(const std::string& device, const std::string& characteristic) const;
    // An update of the characteristic reaches this device and no other:
    // bluetoothd sends every update to every subscriber.
    bool reachesOnly(const std::string& device, const std::string& characteristic) const;
    // Subscriptions of the characteristic, claimed or not.
    std::size_t subscriberCount(const std::string& characteristic) const;

private:
    std::size_t candidates(const std::string& characteristic) const;

    std::set<std::string> connected_;
    std::map<std::string, std::set<std::string>> claimed_; // characteristic -> devices
    std::map<std::string, std::size_t> unclaimed_;
};

} // namespace rede
