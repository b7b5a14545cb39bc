#pragma once

#include "kit/platform/main_queue.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

namespace rede {

// Stands in for a Bluetooth stack this build cannot reach: it reports the
// stack unusable once, after construction, and refuses everything else, so
// the controller shows "蓝牙不可用" and keeps showing tasks.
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
