#pragma once

#include "kit/platform/main_queue.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

namespace rede {

// Stands in for the Bluetooth stack, so the measurement holds no D-Bus
// traffic: it reports the stack unusable once, after construction, and
// refuses everything else, as the app does on a computer without Bluetooth.
class UnusablePeripheralManager final : public PeripheralManager {
public:
    UnusablePeripheralManager(PeripheralManagerDelegate& delegate, MainQueue& mainQueue) {
        mainQueue.post([&delegate] { delegate.peripheralManagerDidUpdateState(PeripheralState::unusable); });
    }

    PeripheralState state() const override { return PeripheralState::unusable; }
    void removeAllServices() override {}
    void addService(const ServiceDefinition&) override {}
    void startAdvertising(const AdvertisementData&) override {}
    void stopAdvertising() override {}
    void respond(const ReadRequest&, ATTResult, std::span<const std::uint8_t>) override {}
    void respond(const WriteRequest&, ATTResult) override {}
    bool updateValue(std::span<const std::uint8_t>, const std::string&, const Central&) override { return true; }
};

} // namespace rede
