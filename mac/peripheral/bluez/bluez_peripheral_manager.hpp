#pragma once

#include "kit/platform/main_queue.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <memory>

namespace rede {

class SystemBus;

// The peripheral role on Linux: a GATT application and an LE advertisement
// exported on our system-bus connection and registered with bluetoothd.
//
// What BlueZ gives differs from the interface in places, and is bridged here:
// - a central is the device object a request names; its update length is
//   the request's `mtu` option - 3 (20 until a request brought one);
// - StartNotify and StopNotify name no device: every connected device may
//   hold a subscription until the counts rule it out, and one is credited
//   only when nothing else is possible (SubscriberTracker); a central is told
//   subscribed while it may be; a device that disconnects or disappears
//   unsubscribes from everything; only devices of the adapter we registered
//   on count;
// - an update names one central, but bluetoothd sends a changed value to
//   every subscribed device: task-stream frames, sealed for the session's
//   phone, go out while it may be subscribed; an indication (a pairing
//   message) is withheld, accepted and dropped, unless its central certainly
//   is the characteristic's only subscriber, so no other phone can read it
//   or confirm it. A device that talked to us and then keeps silent while it
//   holds such a reply back is disconnected after a grace period
//   (SilentDeviceLimit).
// - NotifyAcquired is not offered: bluetoothd 5.66 acquires one socket for
//   the first subscriber, names nobody after it and still sends what the
//   socket carries to every subscriber.
//
// Method calls are answered only when they come from the current owner of
// org.bluez: on the system bus other clients may be allowed to call us.
class BluezPeripheralManager final : public PeripheralManager {
public:
    struct Options {
        // How long an unconfirmed indication blocks the next one.
        double indicationTimeout = 30.0;
        // How long after a disconnect the StopNotify it caused may still come.
        double settleTime = 1.0;
        // How long a device that talked to us may stay silent while a pairing
        // reply waits because it may hear it too, before we disconnect it.
        double silenceGrace = 10.0;
    };

    // bus, delegate and mainQueue must outlive the manager. The first state
    // arrives on the main queue once bluetoothd has been asked.
    BluezPeripheralManager(SystemBus& bus, PeripheralManagerDelegate& delegate, MainQueue& mainQueue, Options options);
    BluezPeripheralManager(SystemBus& bus, PeripheralManagerDelegate& delegate, MainQueue& mainQueue)
        : BluezPeripheralManager(bus, delegate, mainQueue, Options{}) {}
    ~BluezPeripheralManager() override;

    BluezPeripheralManager(const BluezPeripheralManager&) = delete;
    BluezPeripheralManager& operator=(const BluezPeripheralManager&) = delete;

    PeripheralState state() const override;
    void removeAllServices() override;
    void addService(const ServiceDefinition& service) override;
    void startAdvertising(const AdvertisementData& advertisement) override;
    void stopAdvertising() override;
    void respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t> value) override;
    void respond(const WriteRequest& request, ATTResult result) override;
    bool updateValue(std::span<const std::uint8_t> value, const std::string& characteristic,
                     const Central& central) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rede
