#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rede {

// Which connected devices may be subscribed to which characteristic, as far
// as bluetoothd lets an application know.
//
// bluetoothd calls StartNotify once for every device that switches a
// characteristic's updates on, naming none, and StopNotify only when its
// count of enabled client configurations falls to zero (a device switching
// off, or one that is not bonded disconnecting). So per characteristic this
// keeps the devices that certainly hold a subscription (credited), the
// devices that may hold one, and how many of those may do so, at least and
// at most. A device is credited only when nothing else is possible: the
// subscriptions left outnumber no possible holder. Requests name their
// device but say nothing about its subscriptions, and are not used for them.
//
// Only whether a reply reaches its device alone assumes more: a device that
// subscribes to our service is a phone, which reads or writes one of our
// characteristics before it needs a reply. So a device that has not talked
// to us this connection (a mouse, a headset) is taken to hold none of the
// uncertain subscriptions, unless the count says one of them must; at worst
// it hears a reply meant for another and ignores it. Once it talks, it may
// hold one like any other.
//
// What holds whatever happens: every device that really holds a subscription
// is credited or possible, and no more of the possible hold one than the
// upper count says. A device that switches off while others stay subscribed
// is not heard of, so a credit may outlive the subscription; it never lets an
// update reach more devices than the possible ones.
//
// A bonded device keeps its client configurations inside bluetoothd between
// connections and comes back subscribed without a StartNotify; it is not
// seen here.
//
// Devices and characteristics are plain names: object paths and UUIDs.
class SubscriberTracker {
public:
    // A device became a possible subscriber, or stopped being one.
    struct Change {
        std::string device;
        std::string characteristic;
        bool subscribed = false;
        friend bool operator==(const Change&, const Change&) = default;
    };

    std::vector<Change> connected(const std::string& device);
    // The device read or wrote one of our characteristics.
    void talked(const std::string& device);
    // Its subscriptions, if any, end: bluetoothd counts it out. When that
    // may have brought a count to zero, a StopNotify follows, or settled()
    // tells that none came.
    std::vector<Change> disconnected(const std::string& device);

    // One more connected device switched updates on.
    std::vector<Change> startNotify(const std::string& characteristic);
    // Every subscriber of the characteristic has gone.
    std::vector<Change> stopNotify(const std::string& characteristic);
    // Long enough has passed since the last disconnect for any StopNotify it
    // caused to have arrived: a count that had started and not stopped is
    // not zero.
    std::vector<Change> settled();
    // A disconnect left a count that may be zero; settled() would decide it.
    bool unsettled() const;

    // Our service or bluetoothd went away: nobody is subscribed any more.
    std::vector<Change> forgetSubscriptions();

    // An update of the characteristic may reach the device.
    bool maySubscribe(const std::string& device, const std::string& characteristic) const;
    // The device certainly switched updates on and has not left since.
    bool credited(const std::string& device, const std::string& characteristic) const;
    // An update of the characteristic reaches this device and no other that
    // talked to us: bluetoothd sends every update to every subscriber.
    bool reachesOnly(const std::string& device, const std::string& characteristic) const;
    // The other devices an update of the characteristic may reach.
    std::vector<std::string> othersThatMaySubscribe(const std::string& device, const std::string& characteristic) const;
    // How many subscriptions there may be at most.
    std::size_t subscriberCount(const std::string& characteristic) const;

private:
    struct Subscriptions {
        std::set<std::string> credited;
        std::set<std::string> possible; // none of them credited
        // Subscriptions held among the possible. More than there are possible
        // devices only while a subscriber's connection has not been heard of.
        std::size_t atLeast = 0, atMost = 0;
    };

    // Who holds subscriptions when no device that has not talked holds an
    // uncertain one: the certain holders, and how many of the others at most.
    struct Holders {
        std::set<std::string> certain;
        std::size_t atMost = 0;
    };
    Holders assumedHolders(const Subscriptions& subscriptions) const;

    // Credits whoever must hold one, and forgets the possible ones once
    // nothing is left for them.
    static void settle(Subscriptions& subscriptions);
    std::set<std::string> reachable(const std::string& characteristic) const;
    // Applies the mutation and reports who became or stopped being a possible subscriber.
    template <typename Mutation>
    std::vector<Change> changing(Mutation mutation);

    std::set<std::string> connected_;
    std::set<std::string> talked_;                       // this connection
    std::map<std::string, Subscriptions> subscriptions_; // by characteristic
};

} // namespace rede
