#pragma once

#include "kit/platform/main_queue.hpp"
#include "support/inert_peripheral_manager.hpp"

namespace rede {

// Stands in for the Bluetooth stack, so the measurement holds no D-Bus
// traffic: it reports the stack unusable once, after construction, and
// refuses everything else, as the app does on a computer without Bluetooth.
class UnusablePeripheralManager final : public InertPeripheralManager {
public:
    UnusablePeripheralManager(PeripheralManagerDelegate& delegate, MainQueue& mainQueue) {
        mainQueue.post([&delegate] { delegate.peripheralManagerDidUpdateState(PeripheralState::unusable); });
    }

    PeripheralState state() const override { return PeripheralState::unusable; }
    bool updateValue(std::span<const std::uint8_t>, const std::string&, const Central&) override { return true; }
};

} // namespace rede
