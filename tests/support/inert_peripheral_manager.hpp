#pragma once

#include "mac/peripheral/peripheral_manager.hpp"

namespace rede {

// A Bluetooth stack for measurements that holds no D-Bus traffic: it takes
// every service, advertisement and answer and does nothing with them. What
// the stack reports and what an update does is the measurement's to say.
class InertPeripheralManager : public PeripheralManager {
public:
    void removeAllServices() override {}
    void addService(const ServiceDefinition&) override {}
    void startAdvertising(const AdvertisementData&) override {}
    void stopAdvertising() override {}
    void respond(const ReadRequest&, ATTResult, std::span<const std::uint8_t>) override {}
    void respond(const WriteRequest&, ATTResult) override {}
};

} // namespace rede
