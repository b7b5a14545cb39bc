/*
 * Follows bluetoothd on the system bus, picks one adapter that can act as a peripheral and reports
 * availability and device connections to the listener. The flow is owner first, then objects: a
 * new bus owner triggers a query of its managed objects, from which the adapter and its connected
 * devices are taken, and signals keep that picture current. The owner's unique name, the chosen
 * adapter path and the powered flag are the shared state. A generation counter, raised whenever
 * the owner or adapter is lost, invalidates replies still on their way.
 */
#include "mac/peripheral/bluez/bluez_adapter_tracker.hpp"

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/bluez_registration.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace rede {

namespace {

using InterfaceProperties = std::map<std::string, std::map<std::string, sdbus::Variant>>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceProperties>;

// Advertising and serving GATT need the two manager interfaces, so an adapter that lacks either is
// passed over.
bool isAdapter(const InterfaceProperties& interfaces) {
    return interfaces.count(bluez::adapterInterface) && interfaces.count(bluez::gattManagerInterface) &&
           interfaces.count(bluez::advertisingManagerInterface);
}

// A boolean property; none when absent or of another type.
std::optional<bool> boolProperty(const std::map<std::string, sdbus::Variant>& properties, const char* name) {
    const auto found = properties.find(name);
    // The type is checked before get(), which would throw on a mismatch.
    if (found == properties.end() || !found->second.containsValueOfType<bool>()) return std::nullopt;
    return found->second.get<bool>();
}

} // namespace

BluezAdapterTracker::BluezAdapterTracker(sdbus::IConnection* connection, Listener& listener)
    : connection_(connection), listener_(listener) {}

// The signal matches are installed before the owner is asked for, so a change in between is not
// missed. False means there is no connection or that a bus call threw.
bool BluezAdapterTracker::start() {
    if (!connection_) return false;
    try {
        // Two round trips to the bus daemon (sdbus-c++ has no asynchronous
        // AddMatch); bluetoothd is never waited for.
        ownerMatch_ =
            connection_->addMatch("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                  "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
                                  [this](sdbus::Message& message) { onNameOwnerChanged(message); });
        // The match names the well-known service, but delivered messages carry the sender's unique
        // name; onBluezSignal() compares that with the known owner.
        bluezMatch_ = connection_->addMatch("type='signal',sender='org.bluez'",
                                            [this](sdbus::Message& message) { onBluezSignal(message); });
        busProxy_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bluezRoot_ = sdbus::createProxy(*connection_, bluez::service, "/");
        busProxy_->callMethodAsync("GetNameOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string(bluez::service))
            .uponReplyInvoke([this](const sdbus::Error* error, std::string name) {
                if (ownerChanged_) return; // the signal is newer than this answer
                // An error here usually means that nobody owns the name; the empty string makes
                // setOwner() report Bluetooth unusable.
                setOwner(error ? std::string() : name);
            });
    } catch (const sdbus::Error&) {
        return false;
    }
    return true;
}

// State is cleared before availability is reported, so a listener that calls back sees no adapter.
void BluezAdapterTracker::connectionBroken() {
    ownerGone();
    listener_.availabilityChanged(PeripheralState::unusable);
}

// Null while there is no owner or no chosen adapter. Proxies stay cached by path after an adapter
// leaves, so the adapter path decides, not the cache.
sdbus::IProxy* BluezAdapterTracker::adapterProxy() {
    if (owner_.empty() || adapter_.empty()) return nullptr;
    return adapterProxies_.at(adapter_).get();
}

// True for object paths below the chosen adapter. The slash test matters: with adapter
// /org/bluez/hci1, the path /org/bluez/hci10/dev_X shares the prefix but has a 0 where the slash
// must be.
bool BluezAdapterTracker::ours(const std::string& device) const {
    return !adapter_.empty() && device.size() > adapter_.size() + 1 &&
           device.compare(0, adapter_.size(), adapter_) == 0 && device[adapter_.size()] == '/';
}

// Compares the caller's unique bus name with bluetoothd's, so it can only be true while a message
// is being processed and the owner is known.
bool BluezAdapterTracker::fromBluetoothd(const sdbus::IObject& object) const {
    const sdbus::Message* message = object.getCurrentlyProcessedMessage();
    return message && !owner_.empty() && message->getSender() == owner_;
}

void BluezAdapterTracker::disconnectDevice(const std::string& device) {
    if (owner_.empty() || !ours(device)) return;
    // Creates an empty slot on first use. If creating the proxy throws, the slot stays empty and
    // the next call tries again; otherwise the stored proxy outlives this call while the reply is
    // pending.
    auto& proxy = deviceProxies_[device];
    try {
        if (!proxy) proxy = sdbus::createProxy(*connection_, bluez::service, device);
        proxy->callMethodAsync("Disconnect")
            .onInterface(bluez::deviceInterface)
            .uponReplyInvoke([device](const sdbus::Error* error) {
                // A failure is only logged. A successful disconnect reaches the listener through
                // the device's signals, not through this reply.
                if (error) qCInfo(bluezLog) << "Disconnect" << device.c_str() << error->getName().c_str();
            });
    } catch (const sdbus::Error& error) {
        qCInfo(bluezLog) << "Disconnect" << device.c_str() << error.getName().c_str();
    }
}

void BluezAdapterTracker::onNameOwnerChanged(sdbus::Message& message) {
    std::string name, oldOwner, newOwner;
    try {
        message >> name >> oldOwner >> newOwner;
    } catch (const sdbus::Error&) {
        return;
    }
    if (name != bluez::service) return;
    qCDebug(bluezLog) << "org.bluez owner" << oldOwner.c_str() << "->" << newOwner.c_str();
    // Set before anything else happens, so that a GetNameOwner reply arriving later is ignored in
    // favour of this signal.
    ownerChanged_ = true;
    setOwner(newOwner);
}

void BluezAdapterTracker::setOwner(const std::string& name) {
    // The same owner again changes nothing. An empty name is let through even when no owner was
    // known, so that the first answer still reports Bluetooth unusable.
    if (name == owner_ && !name.empty()) return;
    if (!owner_.empty()) {
        ownerGone();
        // Also when a new owner takes over at once: the delegate must see
        // the loss to register again with it.
        listener_.availabilityChanged(PeripheralState::unusable);
    }
    // On a restart from :1.5 to :1.9 the old state is cleared and unusable is reported first, then
    // the new name is stored and discovery starts. The name must be stored before discovery, as
    // updateState() and signal filtering rely on it.
    owner_ = name;
    if (owner_.empty()) {
        listener_.availabilityChanged(PeripheralState::unusable);
        return;
    }
    discover();
}

void BluezAdapterTracker::ownerGone() {
    if (!adapter_.empty()) qCWarning(bluezLog) << "adapter" << adapter_.c_str() << "gone with bluetoothd";
    // Makes a GetManagedObjects reply from the old owner recognisable as stale.
    ++generation_;
    owner_.clear();
    adapter_.clear();
    powered_ = false;
    // Called after the fields are cleared, so adapterProxy() already returns null inside the
    // callback.
    listener_.bluetoothdLeft();
}

void BluezAdapterTracker::discover() {
    // Remembers the generation of the request. If it was 3 and the adapter leaves meanwhile, the
    // counter is 4 and the late reply is dropped, while the query sent after the loss carries 4
    // and is accepted.
    const auto asked = generation_;
    bluezRoot_->callMethodAsync("GetManagedObjects")
        .onInterface(bluez::objectManagerInterface)
        .uponReplyInvoke([this, asked](const sdbus::Error* error, ManagedObjects objects) {
            if (asked != generation_) return;
            if (error) {
                // A refusal by policy is reported as unauthorized, so the listener can tell it
                // from a service that does not work.
                listener_.availabilityChanged(bluez::refusesUs(*error) ? PeripheralState::unauthorized
                                                                       : PeripheralState::unusable);
                return;
            }
            // Two passes, because a device is accepted only once its adapter has been chosen. The
            // map is ordered by path, so the first suitable path wins, such as hci0 before hci1.
            for (const auto& [path, interfaces] : objects) considerAdapter(path, interfaces);
            for (const auto& [path, interfaces] : objects) considerDevice(path, interfaces);
            // Comes after the devices, so connections that already exist are reported before the
            // adapter's availability.
            updateState();
        });
}

// Returns true only when this call chose the adapter. Once one is chosen, others are ignored until
// it leaves.
bool BluezAdapterTracker::considerAdapter(const std::string& path, const InterfaceProperties& interfaces) {
    if (!adapter_.empty() || !isAdapter(interfaces)) return false;
    adapter_ = path;
    qCDebug(bluezLog) << "adapter" << path.c_str();
    // A missing or wrongly typed property counts as switched off.
    powered_ = boolProperty(interfaces.at(bluez::adapterInterface), "Powered").value_or(false);
    if (!adapterProxies_.count(path)) adapterProxies_[path] = sdbus::createProxy(*connection_, bluez::service, path);
    return true;
}

// Catches devices that are connected when first seen, for which no later change of Connected would
// announce them. The same device can be reported again if a signal and the discovery reply both
// contain it.
void BluezAdapterTracker::considerDevice(const std::string& path, const InterfaceProperties& interfaces) {
    const auto device = interfaces.find(bluez::deviceInterface);
    if (device == interfaces.end() || !ours(path)) return;
    if (boolProperty(device->second, "Connected").value_or(false)) listener_.deviceConnected(path);
}

// Reports the current state even if it has not changed. An adapter that is present but switched
// off counts as unusable, just like a missing one.
void BluezAdapterTracker::updateState() {
    if (owner_.empty() || adapter_.empty())
        listener_.availabilityChanged(PeripheralState::unusable);
    else
        listener_.availabilityChanged(powered_ ? PeripheralState::poweredOn : PeripheralState::unusable);
}

void BluezAdapterTracker::onBluezSignal(sdbus::Message& message) {
    // Drops signals from any sender other than the current owner, including those of a previous
    // bluetoothd still in the queue.
    if (message.getSender() != owner_) return;
    try {
        const std::string interface = message.getInterfaceName();
        const std::string member = message.getMemberName();
        if (interface == bluez::propertiesInterface && member == "PropertiesChanged") {
            std::string changedInterface;
            std::map<std::string, sdbus::Variant> changed;
            // The signal's third argument, the names of invalidated properties, is left unread
            // because only changed values are used.
            message >> changedInterface >> changed;
            onPropertiesChanged(message.getPath(), changedInterface, changed);
        } else if (interface == bluez::objectManagerInterface && member == "InterfacesAdded") {
            sdbus::ObjectPath path;
            InterfaceProperties interfaces;
            message >> path >> interfaces;
            // The adapter is considered first so that a device in the same signal could be matched
            // against it; availability is reported only if this signal brought the chosen adapter.
            if (considerAdapter(path, interfaces)) updateState();
            considerDevice(path, interfaces);
        } else if (interface == bluez::objectManagerInterface && member == "InterfacesRemoved") {
            sdbus::ObjectPath path;
            std::vector<std::string> removed;
            message >> path >> removed;
            const auto has = [&](const char* name) {
                return std::find(removed.begin(), removed.end(), name) != removed.end();
            };
            // A removed device object is treated as a disconnect, without waiting for a change of
            // its Connected property.
            if (has(bluez::deviceInterface)) listener_.deviceDisconnected(path);
            // Losing the adapter is not losing bluetoothd: the owner stays known, so a new query
            // can go out at once. The path and flag are cleared before updateState(), which
            // therefore reports unusable until another adapter is found.
            if (path == adapter_ && has(bluez::adapterInterface)) {
                qCWarning(bluezLog) << "adapter" << adapter_.c_str() << "gone";
                adapter_.clear();
                powered_ = false;
                ++generation_; // what was asked of that adapter is moot
                listener_.adapterLeft();
                updateState();
                discover(); // another adapter may serve
            }
        }
    } catch (const sdbus::Error&) {
        // A malformed signal from bluetoothd changes nothing.
    }
}

// The signal carries only what changed, so an absent Powered or Connected leaves the known state
// alone. Changes on other adapters, and on devices not below the chosen one, are ignored.
void BluezAdapterTracker::onPropertiesChanged(const std::string& path, const std::string& interface,
                                              const std::map<std::string, sdbus::Variant>& changed) {
    if (interface == bluez::adapterInterface && path == adapter_) {
        const auto powered = boolProperty(changed, "Powered");
        if (!powered) return;
        powered_ = *powered;
        updateState();
    } else if (interface == bluez::deviceInterface && ours(path)) {
        const auto connected = boolProperty(changed, "Connected");
        if (!connected) return;
        if (*connected)
            listener_.deviceConnected(path);
        else
            listener_.deviceDisconnected(path);
    }
}

} // namespace rede
