#pragma once

#include "mac/peripheral/peripheral_manager.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace rede {

// Follows bluetoothd (the owner of org.bluez) and the first of its adapters
// that can serve GATT and advertise: whether it is there and powered, and
// which of its devices are connected. Signals are believed only from the
// current owner.
class BluezAdapterTracker {
public:
    class Listener {
    public:
        // Everything registered with or heard from the instance is moot;
        // owner, adapter and generation are already updated.
        virtual void bluetoothdLeft() = 0;
        // What was registered on the adapter is moot.
        virtual void adapterLeft() = 0;
        virtual void availabilityChanged(PeripheralState state) = 0;
        virtual void deviceConnected(const std::string& device) = 0;
        virtual void deviceDisconnected(const std::string& device) = 0;

    protected:
        ~Listener() = default;
    };

    // connection may be null (no bus); then start() fails.
    BluezAdapterTracker(sdbus::IConnection* connection, Listener& listener);

    BluezAdapterTracker(const BluezAdapterTracker&) = delete;
    BluezAdapterTracker& operator=(const BluezAdapterTracker&) = delete;

    // Asks the bus who owns org.bluez and listens from then on; false when
    // the bus cannot be asked. The answer arrives later.
    bool start();
    // Our bus connection broke: bluetoothd is out of reach.
    void connectionBroken();

    // Changes whenever bluetoothd or the adapter leaves: a reply to a call
    // made under an older generation is moot.
    std::uint64_t generation() const { return generation_; }
    // The adapter's proxy for registrations; none without bluetoothd or adapter.
    sdbus::IProxy* adapterProxy();
    // Devices of other adapters never reach our service.
    bool ours(const std::string& device) const;
    // The call the object is handling now comes from bluetoothd.
    bool fromBluetoothd(const sdbus::IObject& object) const;
    // Asks bluetoothd to end a device's connection; its disconnect is heard
    // as any other.
    void disconnectDevice(const std::string& device);

private:
    using InterfaceProperties = std::map<std::string, std::map<std::string, sdbus::Variant>>;

    void onNameOwnerChanged(sdbus::Message& message);
    void setOwner(const std::string& name);
    void ownerGone();
    void discover();
    // Takes the adapter when none is followed yet and it can serve; true if taken.
    bool considerAdapter(const std::string& path, const InterfaceProperties& interfaces);
    void considerDevice(const std::string& path, const InterfaceProperties& interfaces);
    void updateState();
    void onBluezSignal(sdbus::Message& message);
    void onPropertiesChanged(const std::string& path, const std::string& interface,
                             const std::map<std::string, sdbus::Variant>& changed);

    sdbus::IConnection* connection_;
    Listener& listener_;

    // bluetoothd's unique name, and a generation that outdates replies and
    // records of an instance that has gone.
    std::string owner_;
    bool ownerChanged_ = false;
    std::uint64_t generation_ = 0;
    std::string adapter_;
    bool powered_ = false;

    sdbus::Slot ownerMatch_;
    sdbus::Slot bluezMatch_;
    std::unique_ptr<sdbus::IProxy> busProxy_;
    std::unique_ptr<sdbus::IProxy> bluezRoot_;
    // Never destroyed while the tracker lives: a proxy must not die inside its own reply.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> adapterProxies_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> deviceProxies_;
};

} // namespace rede
