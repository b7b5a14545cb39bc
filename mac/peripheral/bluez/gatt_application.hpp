#pragma once

#include "mac/peripheral/bluez/bluez_adapter_tracker.hpp"
#include "mac/peripheral/bluez/posted_delegate.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rede {

struct GattCharacteristic {
    CharacteristicDefinition definition;
    std::string path;
    std::vector<std::uint8_t> value; // what the next PropertiesChanged carries
    std::unique_ptr<sdbus::IObject> object;

    bool indicates() const { return definition.properties & 0x20; }
    bool notifies() const { return definition.properties & 0x10; }
};

// What bluetoothd asks of a characteristic of ours.
class GattCharacteristicCalls {
public:
    using Options = std::map<std::string, sdbus::Variant>;

    virtual void read(GattCharacteristic& characteristic, sdbus::Result<std::vector<std::uint8_t>>&& result,
                      const Options& options) = 0;
    virtual void write(GattCharacteristic& characteristic, sdbus::Result<>&& result, std::vector<std::uint8_t> value,
                       const Options& options) = 0;
    virtual void startNotify(GattCharacteristic& characteristic) = 0;
    virtual void stopNotify(GattCharacteristic& characteristic) = 0;
    virtual void confirm(GattCharacteristic& characteristic) = 0;
    virtual bool notifying(const GattCharacteristic& characteristic) const = 0;

protected:
    ~GattCharacteristicCalls() = default;
};

// Our one GATT service, exported on our connection as an application and
// registered with bluetoothd on the adapter the tracker follows.
class GattApplication {
public:
    // Without a bus (no connection) only characteristic() may be called.
    // onRefused: bluetoothd refused us the registration.
    GattApplication(sdbus::IConnection* connection, BluezAdapterTracker& bluetoothd, PostedDelegate& delegate,
                    GattCharacteristicCalls& calls, std::function<void()> onRefused);

    GattApplication(const GattApplication&) = delete;
    GattApplication& operator=(const GattApplication&) = delete;

    // Exports the service and registers it; the delegate hears how that
    // went. Call withdraw() first: one application per manager.
    void add(const ServiceDefinition& service);
    // Unregisters and drops the service; a registration in flight is no
    // longer its own.
    void withdraw();
    // bluetoothd or its adapter left, and every registration with it.
    void forgetRegistration();

    GattCharacteristic* characteristic(const std::string& uuid);

private:
    void exportService(const ServiceDefinition& definition);
    void exportCharacteristic(GattCharacteristic& characteristic);
    void drop();
    void registerApplication();
    void unregisterApplication();

    sdbus::IConnection* connection_;
    BluezAdapterTracker& bluetoothd_;
    PostedDelegate& delegate_;
    GattCharacteristicCalls& calls_;
    std::function<void()> onRefused_;

    std::unique_ptr<sdbus::IObject> root_;
    std::unique_ptr<sdbus::IObject> serviceObject_;
    std::optional<ServiceDefinition> service_;
    std::vector<std::unique_ptr<GattCharacteristic>> characteristics_;
    bool registered_ = false;
    bool registering_ = false;
    std::uint64_t epoch_ = 0;
};

} // namespace rede
