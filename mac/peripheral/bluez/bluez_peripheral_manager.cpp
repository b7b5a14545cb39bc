#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"

#include "kit/platform/main_thread_checker.hpp"
#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/gatt_flags.hpp"
#include "mac/peripheral/bluez/subscriber_tracker.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"

#include <QTimer>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rede {

namespace {

using VariantMap = std::map<std::string, sdbus::Variant>;
using InterfaceProperties = std::map<std::string, std::map<std::string, sdbus::Variant>>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceProperties>;
using Bytes = std::vector<std::uint8_t>;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string describe(const sdbus::Error& error) {
    return error.getMessage().empty() ? error.getName() : error.getMessage();
}

bool refusesUs(const sdbus::Error& error) {
    return error.getName() == bluez::errorNotAuthorized || error.getName() == bluez::errorAccessDenied;
}

const char* errorName(ATTResult result) {
    switch (result) {
    case ATTResult::success:
        return nullptr;
    case ATTResult::readNotPermitted:
    case ATTResult::writeNotPermitted:
        return bluez::errorNotPermitted;
    case ATTResult::invalidOffset:
        return bluez::errorInvalidOffset;
    case ATTResult::invalidAttributeValueLength:
        return bluez::errorInvalidValueLength;
    }
    return bluez::errorFailed;
}

// The options of ReadValue and WriteValue that a request needs. A present
// option of the wrong type is an error, never a guess.
struct RequestOptions {
    std::string device;
    std::size_t offset = 0;
    std::optional<std::size_t> mtu;
};

template <typename T>
std::optional<T> option(const VariantMap& options, const char* key, bool& wrongType) {
    const auto found = options.find(key);
    if (found == options.end()) return std::nullopt;
    if (!found->second.containsValueOfType<T>()) {
        wrongType = true;
        return std::nullopt;
    }
    return found->second.get<T>();
}

// Either the options or the D-Bus error to answer with.
std::variant<RequestOptions, sdbus::Error> parseOptions(const VariantMap& options) {
    bool wrongType = false;
    const auto device = option<sdbus::ObjectPath>(options, "device", wrongType);
    const auto offset = option<std::uint16_t>(options, "offset", wrongType);
    const auto mtu = option<std::uint16_t>(options, "mtu", wrongType);
    if (wrongType) return sdbus::Error(bluez::errorInvalidArguments, "an option has the wrong type");
    if (!device || device->empty()) return sdbus::Error(bluez::errorInvalidArguments, "no device");
    if (mtu && *mtu < bluez::minimumMTU) return sdbus::Error(bluez::errorInvalidArguments, "mtu out of range");
    if (offset && *offset > bluez::maximumAttributeLength)
        return sdbus::Error(bluez::errorInvalidOffset, "offset past the longest value");
    RequestOptions parsed;
    parsed.device = *device;
    parsed.offset = offset.value_or(0);
    if (mtu) parsed.mtu = *mtu;
    return parsed;
}

} // namespace

struct BluezPeripheralManager::Impl {
    struct Characteristic {
        CharacteristicDefinition definition;
        std::string path;
        Bytes value; // what the next PropertiesChanged carries
        std::unique_ptr<sdbus::IObject> object;

        bool indicates() const { return definition.properties & 0x20; }
        bool notifies() const { return definition.properties & 0x10; }
    };

    struct Device {
        std::optional<std::size_t> mtu;
    };

    struct InFlight {
        std::size_t characteristic;
        std::string device;
    };

    SystemBus& bus;
    sdbus::IConnection* connection;
    PeripheralManagerDelegate& delegate;
    MainQueue& mainQueue;
    BluezPeripheralManager::Options settings;
    [[maybe_unused]] MainThreadChecker mainThread;
    // Posted work checks it, so nothing runs after the manager is gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    PeripheralState current = PeripheralState::unusable;
    bool stateReported = false;

    // bluetoothd: its unique name, and a generation that outdates replies
    // and records of an instance that has gone.
    std::string owner;
    bool ownerChanged = false;
    std::uint64_t generation = 0;
    std::string adapter;
    bool powered = false;
    std::map<std::string, Device> devices; // connected devices of our adapter, by object path
    SubscriberTracker subscriptions;

    sdbus::Slot ownerMatch;
    sdbus::Slot bluezMatch;
    std::unique_ptr<sdbus::IProxy> busProxy;
    std::unique_ptr<sdbus::IProxy> bluezRoot;
    // Never destroyed while the manager lives: a proxy must not die inside its own reply.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> adapterProxies;

    std::unique_ptr<sdbus::IObject> root;
    std::unique_ptr<sdbus::IObject> serviceObject;
    std::optional<ServiceDefinition> service;
    std::vector<std::unique_ptr<Characteristic>> characteristics;
    bool applicationRegistered = false;
    bool applicationRegistering = false;
    std::uint64_t applicationEpoch = 0;

    std::unique_ptr<sdbus::IObject> advertisementObject;
    AdvertisementData advertisement;
    bool advertisementRegistered = false;
    bool advertisementRegistering = false;
    int advertisementWaiting = 0;
    std::uint64_t advertisementEpoch = 0;

    RequestID nextRequest = 0;
    std::map<RequestID, std::shared_ptr<sdbus::Result<Bytes>>> pendingReads;
    std::map<RequestID, std::shared_ptr<sdbus::Result<>>> pendingWrites;

    std::optional<InFlight> inFlight;
    QTimer indicationTimer;
    bool refused = false;

    Impl(SystemBus& bus, PeripheralManagerDelegate& delegate, MainQueue& mainQueue,
         BluezPeripheralManager::Options settings)
        : bus(bus), connection(bus.connection()), delegate(delegate), mainQueue(mainQueue), settings(settings) {
        indicationTimer.setSingleShot(true);
        QObject::connect(&indicationTimer, &QTimer::timeout, [this] {
            inFlight.reset();
            becameReady();
        });
    }

    ~Impl() {
        if (bus.bridge()) {
            bus.bridge()->setOnOutputDrained({});
            bus.bridge()->setOnBroken({});
        }
    }

    // --- posting -------------------------------------------------------------

    template <typename Work>
    void post(Work work) {
        mainQueue.post([weak = std::weak_ptr<int>(alive), work = std::move(work)]() mutable {
            if (weak.lock()) work();
        });
    }

    void setState(PeripheralState state) {
        if (stateReported && state == current) return;
        stateReported = true;
        current = state;
        qCDebug(bluezLog) << "state" << int(state);
        if (state != PeripheralState::poweredOn) forgetCentrals();
        post([this, state] { delegate.peripheralManagerDidUpdateState(state); });
    }

    void becameReady() {
        if (!refused) return;
        refused = false;
        post([this] { delegate.peripheralManagerIsReadyToUpdateSubscribers(); });
    }

    // --- bluetoothd ----------------------------------------------------------

    void start() {
        if (!connection || !bus.bridge()) {
            setState(PeripheralState::unusable);
            return;
        }
        bus.bridge()->setOnOutputDrained([this] { becameReady(); });
        bus.bridge()->setOnBroken([this] {
            ownerGone();
            setState(PeripheralState::unusable);
        });
        try {
            // Two round trips to the bus daemon (sdbus-c++ has no asynchronous
            // AddMatch); bluetoothd is never waited for.
            ownerMatch = connection->addMatch(
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
                [this](sdbus::Message& message) { onNameOwnerChanged(message); });
            bluezMatch = connection->addMatch("type='signal',sender='org.bluez'",
                                              [this](sdbus::Message& message) { onBluezSignal(message); });
            busProxy = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
            bluezRoot = sdbus::createProxy(*connection, bluez::service, "/");
            busProxy->callMethodAsync("GetNameOwner")
                .onInterface("org.freedesktop.DBus")
                .withArguments(std::string(bluez::service))
                .uponReplyInvoke([this](const sdbus::Error* error, std::string name) {
                    if (ownerChanged) return; // the signal is newer than this answer
                    setOwner(error ? std::string() : name);
                });
        } catch (const sdbus::Error&) {
            setState(PeripheralState::unusable);
        }
    }

    void onNameOwnerChanged(sdbus::Message& message) {
        std::string name, oldOwner, newOwner;
        try {
            message >> name >> oldOwner >> newOwner;
        } catch (const sdbus::Error&) {
            return;
        }
        if (name != bluez::service) return;
        qCDebug(bluezLog) << "org.bluez owner" << oldOwner.c_str() << "->" << newOwner.c_str();
        ownerChanged = true;
        setOwner(newOwner);
    }

    void setOwner(const std::string& name) {
        if (name == owner && !name.empty()) return;
        if (!owner.empty()) {
            ownerGone();
            // Also when a new owner takes over at once: the delegate must
            // see the loss to register again with it.
            setState(PeripheralState::unusable);
        }
        owner = name;
        if (owner.empty()) {
            setState(PeripheralState::unusable);
            return;
        }
        discover();
    }

    // Everything registered with or heard from the instance that left.
    void ownerGone() {
        ++generation;
        owner.clear();
        adapter.clear();
        powered = false;
        applicationRegistered = false;
        applicationRegistering = false;
        advertisementRegistered = false;
        advertisementRegistering = false;
        advertisementWaiting = 0;
        // Their replies would go to nobody.
        pendingReads.clear();
        pendingWrites.clear();
        forgetCentrals();
    }

    // Bluetooth went away: every device with it, each told as a disconnect.
    void forgetCentrals() {
        while (!devices.empty()) {
            const std::string path = devices.begin()->first; // deviceGone erases the key
            deviceGone(path);
        }
        subscriptions.forgetSubscriptions();
        if (inFlight) {
            inFlight.reset();
            indicationTimer.stop();
            becameReady();
        }
    }

    void discover() {
        const auto asked = generation;
        bluezRoot->callMethodAsync("GetManagedObjects")
            .onInterface(bluez::objectManagerInterface)
            .uponReplyInvoke([this, asked](const sdbus::Error* error, ManagedObjects objects) {
                if (asked != generation) return;
                if (error) {
                    setState(refusesUs(*error) ? PeripheralState::unauthorized : PeripheralState::unusable);
                    return;
                }
                for (const auto& [path, interfaces] : objects) {
                    if (adapter.empty()) considerAdapter(path, interfaces);
                }
                for (const auto& [path, interfaces] : objects) considerDevice(path, interfaces);
                updateState();
            });
    }

    static bool isAdapter(const InterfaceProperties& interfaces) {
        return interfaces.count(bluez::adapterInterface) && interfaces.count(bluez::gattManagerInterface) &&
               interfaces.count(bluez::advertisingManagerInterface);
    }

    void considerAdapter(const std::string& path, const InterfaceProperties& interfaces) {
        if (!adapter.empty() || !isAdapter(interfaces)) return;
        adapter = path;
        powered = false;
        qCDebug(bluezLog) << "adapter" << path.c_str();
        const auto& properties = interfaces.at(bluez::adapterInterface);
        if (const auto found = properties.find("Powered");
            found != properties.end() && found->second.containsValueOfType<bool>())
            powered = found->second.get<bool>();
        if (!adapterProxies.count(path)) adapterProxies[path] = sdbus::createProxy(*connection, bluez::service, path);
    }

    // Devices of other adapters never reach our service.
    bool ours(const std::string& device) const {
        return !adapter.empty() && device.size() > adapter.size() + 1 && device.compare(0, adapter.size(), adapter) == 0 &&
               device[adapter.size()] == '/';
    }

    void considerDevice(const std::string& path, const InterfaceProperties& interfaces) {
        const auto device = interfaces.find(bluez::deviceInterface);
        if (device == interfaces.end() || !ours(path)) return;
        const auto connected = device->second.find("Connected");
        if (connected != device->second.end() && connected->second.containsValueOfType<bool>() &&
            connected->second.get<bool>())
            heardFrom(path);
    }

    void updateState() {
        if (owner.empty() || adapter.empty())
            setState(PeripheralState::unusable);
        else
            setState(powered ? PeripheralState::poweredOn : PeripheralState::unusable);
    }

    void onBluezSignal(sdbus::Message& message) {
        if (message.getSender() != owner) return;
        try {
            const std::string interface = message.getInterfaceName();
            const std::string member = message.getMemberName();
            if (interface == bluez::propertiesInterface && member == "PropertiesChanged") {
                std::string changedInterface;
                std::map<std::string, sdbus::Variant> changed;
                message >> changedInterface >> changed;
                onPropertiesChanged(message.getPath(), changedInterface, changed);
            } else if (interface == bluez::objectManagerInterface && member == "InterfacesAdded") {
                sdbus::ObjectPath path;
                InterfaceProperties interfaces;
                message >> path >> interfaces;
                if (adapter.empty() && isAdapter(interfaces)) {
                    considerAdapter(path, interfaces);
                    updateState();
                }
                considerDevice(path, interfaces);
            } else if (interface == bluez::objectManagerInterface && member == "InterfacesRemoved") {
                sdbus::ObjectPath path;
                std::vector<std::string> removed;
                message >> path >> removed;
                const auto has = [&](const char* name) {
                    return std::find(removed.begin(), removed.end(), name) != removed.end();
                };
                if (has(bluez::deviceInterface)) deviceGone(path);
                if (path == adapter && has(bluez::adapterInterface)) {
                    adapter.clear();
                    powered = false;
                    ++generation; // what was asked of that adapter is moot
                    applicationRegistered = false;
                    applicationRegistering = false;
                    advertisementRegistered = false;
                    advertisementRegistering = false;
                    advertisementWaiting = 0;
                    updateState();
                    discover(); // another adapter may serve
                }
            }
        } catch (const sdbus::Error&) {
            // A malformed signal from bluetoothd changes nothing.
        }
    }

    void onPropertiesChanged(const std::string& path, const std::string& interface,
                             const std::map<std::string, sdbus::Variant>& changed) {
        if (interface == bluez::adapterInterface && path == adapter) {
            const auto found = changed.find("Powered");
            if (found == changed.end() || !found->second.containsValueOfType<bool>()) return;
            powered = found->second.get<bool>();
            updateState();
        } else if (interface == bluez::deviceInterface && ours(path)) {
            const auto found = changed.find("Connected");
            if (found == changed.end() || !found->second.containsValueOfType<bool>()) return;
            if (found->second.get<bool>())
                heardFrom(path);
            else
                deviceGone(path);
        }
    }

    Device& heardFrom(const std::string& path) {
        const bool known = devices.count(path);
        Device& device = devices[path];
        subscriptions.connected(path);
        if (!known) qCDebug(bluezLog) << "device connected" << path.c_str();
        return device;
    }

    Central centralOf(const std::string& path) const {
        Central central{path, 20};
        if (const auto found = devices.find(path); found != devices.end() && found->second.mtu)
            // No value is longer than an attribute, whatever MTU was agreed.
            central.maximumUpdateValueLength =
                std::min<std::size_t>(*found->second.mtu - bluez::attHeaderLength, bluez::maximumAttributeLength);
        return central;
    }

    // Unsubscribes the device from everything, then reports its disconnect.
    // By value: callers pass keys of `devices`, which this erases.
    void deviceGone(std::string path) {
        const auto known = devices.find(path);
        const Central central = centralOf(path);
        const auto changes = subscriptions.disconnected(path);
        tell(changes);
        if (known != devices.end() || !changes.empty()) {
            qCDebug(bluezLog) << "device disconnected" << path.c_str();
            post([this, central] { delegate.peripheralManagerDidDisconnect(central); });
        }
        if (known != devices.end()) devices.erase(known);
        if (inFlight && inFlight->device == path) {
            inFlight.reset();
            indicationTimer.stop();
            becameReady();
        }
    }

    // --- our objects ---------------------------------------------------------

    // Nothing reaches the delegate from anyone but bluetoothd.
    bool fromBluez(const sdbus::IObject& object) const {
        const sdbus::Message* message = object.getCurrentlyProcessedMessage();
        return message && !owner.empty() && message->getSender() == owner;
    }

    void exportService(const ServiceDefinition& definition) {
        root = sdbus::createObject(*connection, bluez::applicationPath);
        root->addObjectManager();
        serviceObject = sdbus::createObject(*connection, bluez::servicePath);
        serviceObject->registerProperty("UUID")
            .onInterface(bluez::gattServiceInterface)
            .withGetter([uuid = lowercase(definition.uuid)] { return uuid; });
        serviceObject->registerProperty("Primary")
            .onInterface(bluez::gattServiceInterface)
            .withGetter([primary = definition.primary] { return primary; });
        serviceObject->finishRegistration();
        for (std::size_t index = 0; index < definition.characteristics.size(); ++index) {
            auto characteristic = std::make_unique<Characteristic>();
            characteristic->definition = definition.characteristics[index];
            characteristic->path = std::string(bluez::servicePath) + "/char" + std::to_string(index);
            exportCharacteristic(*characteristic);
            characteristics.push_back(std::move(characteristic));
        }
        service = definition;
    }

    void exportCharacteristic(Characteristic& characteristic) {
        auto& object = *(characteristic.object = sdbus::createObject(*connection, characteristic.path));
        Characteristic* c = &characteristic;
        const char* interface = bluez::gattCharacteristicInterface;
        object.registerProperty("UUID").onInterface(interface).withGetter(
            [uuid = lowercase(c->definition.uuid)] { return uuid; });
        object.registerProperty("Service").onInterface(interface).withGetter(
            [] { return sdbus::ObjectPath(bluez::servicePath); });
        object.registerProperty("Flags").onInterface(interface).withGetter(
            [flags = gattFlags(c->definition.properties, c->definition.permissions)] { return flags; });
        // Read when the signal is built, so it carries the value being sent.
        object.registerProperty("Value").onInterface(interface).withGetter([c] { return c->value; });
        object.registerProperty("Notifying").onInterface(interface).withGetter(
            [this, c] { return subscriptions.subscriberCount(c->definition.uuid) > 0; });
        object.registerMethod("ReadValue")
            .onInterface(interface)
            .withInputParamNames("options")
            .withOutputParamNames("value")
            .implementedAs([this, c](sdbus::Result<Bytes>&& result, VariantMap options) {
                onRead(*c, std::move(result), options);
            });
        object.registerMethod("WriteValue")
            .onInterface(interface)
            .withInputParamNames("value", "options")
            .implementedAs([this, c](sdbus::Result<>&& result, Bytes value, VariantMap options) {
                onWrite(*c, std::move(result), std::move(value), options);
            });
        object.registerMethod("StartNotify").onInterface(interface).implementedAs([this, c] { onStartNotify(*c); });
        object.registerMethod("StopNotify").onInterface(interface).implementedAs([this, c] { onStopNotify(*c); });
        object.registerMethod("Confirm").onInterface(interface).implementedAs([this, c] { onConfirm(*c); })
            .withNoReply();
        object.finishRegistration();
    }

    void dropService() {
        characteristics.clear();
        subscriptions.forgetSubscriptions();
        serviceObject.reset();
        root.reset();
        service.reset();
        if (inFlight) {
            inFlight.reset();
            indicationTimer.stop();
            becameReady();
        }
    }

    void exportAdvertisement() {
        advertisementObject = sdbus::createObject(*connection, bluez::advertisementPath);
        const char* interface = bluez::advertisementInterface;
        advertisementObject->registerProperty("Type").onInterface(interface).withGetter(
            [] { return std::string("peripheral"); });
        std::vector<std::string> uuids;
        for (const auto& uuid : advertisement.serviceUUIDs) uuids.push_back(lowercase(uuid));
        advertisementObject->registerProperty("ServiceUUIDs").onInterface(interface).withGetter(
            [uuids] { return uuids; });
        advertisementObject->registerProperty("LocalName").onInterface(interface).withGetter(
            [name = advertisement.localName] { return name; });
        // Without it bluetoothd marks a peripheral advertisement discoverable
        // only while the whole adapter is, and phones that scan for
        // discoverable devices pass us by.
        advertisementObject->registerProperty("Discoverable").onInterface(interface).withGetter([] { return true; });
        advertisementObject->registerMethod("Release").onInterface(interface).implementedAs([this] {
            if (advertisementObject && fromBluez(*advertisementObject)) advertisementRegistered = false;
        }).withNoReply();
        advertisementObject->finishRegistration();
    }

    // --- requests ------------------------------------------------------------

    // Who asks and with what; a refusal is answered here and yields nothing.
    template <typename Result>
    std::optional<RequestOptions> admit(const Characteristic& characteristic, Result& result,
                                        const VariantMap& options) const {
        if (!fromBluez(*characteristic.object)) {
            result.returnError(sdbus::Error(bluez::errorNotPermitted, "only bluetoothd may call"));
            return std::nullopt;
        }
        auto parsed = parseOptions(options);
        if (auto* error = std::get_if<sdbus::Error>(&parsed)) {
            result.returnError(*error);
            return std::nullopt;
        }
        auto request = std::get<RequestOptions>(std::move(parsed));
        if (!ours(request.device)) {
            result.returnError(sdbus::Error(bluez::errorInvalidArguments, "not a device of our adapter"));
            return std::nullopt;
        }
        return request;
    }

    void onRead(Characteristic& characteristic, sdbus::Result<Bytes>&& result, const VariantMap& options) {
        const auto admitted = admit(characteristic, result, options);
        if (!admitted) return;
        const RequestOptions& request = *admitted;
        const Central central = noteRequest(request);
        const RequestID id = ++nextRequest;
        qCDebug(bluezLog) << "ReadValue" << id << characteristic.definition.uuid.c_str() << request.device.c_str()
                          << "offset" << request.offset;
        pendingReads.emplace(id, std::make_shared<sdbus::Result<Bytes>>(std::move(result)));
        post([this, read = ReadRequest{id, characteristic.definition.uuid, request.offset, central}] {
            delegate.peripheralManagerDidReceiveRead(read);
        });
    }

    void onWrite(Characteristic& characteristic, sdbus::Result<>&& result, Bytes value, const VariantMap& options) {
        const auto admitted = admit(characteristic, result, options);
        if (!admitted) return;
        const RequestOptions& request = *admitted;
        if (request.offset + value.size() > bluez::maximumAttributeLength) {
            result.returnError(sdbus::Error(bluez::errorInvalidValueLength, "value longer than an attribute"));
            return;
        }
        const Central central = noteRequest(request);
        const RequestID id = ++nextRequest;
        qCDebug(bluezLog) << "WriteValue" << id << characteristic.definition.uuid.c_str() << request.device.c_str()
                          << "offset" << request.offset << "length" << value.size();
        pendingWrites.emplace(id, std::make_shared<sdbus::Result<>>(std::move(result)));
        // An ATT write of no bytes arrives as an empty array: that is a write
        // without a value.
        std::optional<Bytes> written;
        if (!value.empty()) written = std::move(value);
        post([this, write = WriteRequest{id, characteristic.definition.uuid, request.offset, std::move(written),
                                         central}] {
            delegate.peripheralManagerDidReceiveWrites({write});
        });
    }

    // The request's device claims the subscriptions waiting for an owner;
    // the delegate hears of them before it hears of the request.
    Central noteRequest(const RequestOptions& request) {
        Device& device = heardFrom(request.device);
        if (request.mtu) device.mtu = request.mtu;
        tell(subscriptions.requestFrom(request.device));
        return centralOf(request.device);
    }

    void tell(const std::vector<SubscriberTracker::Change>& changes) {
        for (const auto& change : changes) {
            qCDebug(bluezLog) << (change.subscribed ? "subscribed" : "unsubscribed") << change.device.c_str()
                              << change.characteristic.c_str();
            post([this, central = centralOf(change.device), change] {
                if (change.subscribed)
                    delegate.peripheralManagerDidSubscribe(central, change.characteristic);
                else
                    delegate.peripheralManagerDidUnsubscribe(central, change.characteristic);
            });
        }
    }

    // Some device switched updates on; which one, its next request tells.
    void onStartNotify(Characteristic& characteristic) {
        if (!fromBluez(*characteristic.object)) throw sdbus::Error(bluez::errorNotPermitted, "only bluetoothd may call");
        if (!characteristic.notifies() && !characteristic.indicates())
            throw sdbus::Error(bluez::errorNotSupported, "neither notifies nor indicates");
        qCDebug(bluezLog) << "StartNotify" << characteristic.definition.uuid.c_str();
        subscriptions.startNotify(characteristic.definition.uuid);
    }

    // The last subscriber switched updates off.
    void onStopNotify(Characteristic& characteristic) {
        if (!fromBluez(*characteristic.object)) throw sdbus::Error(bluez::errorNotPermitted, "only bluetoothd may call");
        qCDebug(bluezLog) << "StopNotify" << characteristic.definition.uuid.c_str();
        tell(subscriptions.stopNotify(characteristic.definition.uuid));
        if (inFlight && characteristics[inFlight->characteristic].get() == &characteristic) {
            inFlight.reset();
            indicationTimer.stop();
            becameReady();
        }
    }

    void onConfirm(Characteristic& characteristic) {
        if (!fromBluez(*characteristic.object)) return;
        qCDebug(bluezLog) << "Confirm" << characteristic.definition.uuid.c_str();
        if (!inFlight || characteristics[inFlight->characteristic].get() != &characteristic) return;
        inFlight.reset();
        indicationTimer.stop();
        becameReady();
    }

    template <typename Result, typename... Values>
    static void answer(Result& result, ATTResult att, Values&&... values) {
        qCDebug(bluezLog) << "answer ATT" << int(att);
        try {
            if (const char* error = errorName(att))
                result.returnError(sdbus::Error(error, "ATT error " + std::to_string(int(att))));
            else
                result.returnResults(std::forward<Values>(values)...);
        } catch (const sdbus::Error&) {
            // The connection is gone; bluetoothd stops waiting by itself.
        }
    }

    // --- registration --------------------------------------------------------

    sdbus::IProxy* adapterProxy() {
        if (owner.empty() || adapter.empty()) return nullptr;
        return adapterProxies.at(adapter).get();
    }

    // One registration in flight at a time: bluetoothd refuses a second
    // while the first is pending. A service replaced meanwhile is registered
    // when the answer for the old one arrives.
    void registerApplication() {
        if (applicationRegistering) return;
        sdbus::IProxy* proxy = adapterProxy();
        if (!proxy) {
            post([this] { delegate.peripheralManagerDidAddService(std::string("no Bluetooth adapter")); });
            return;
        }
        applicationRegistering = true;
        const auto asked = generation;
        const auto epoch = applicationEpoch;
        proxy->callMethodAsync("RegisterApplication")
            .onInterface(bluez::gattManagerInterface)
            .withArguments(sdbus::ObjectPath(bluez::applicationPath), VariantMap{})
            .uponReplyInvoke([this, asked, epoch](const sdbus::Error* error) {
                if (asked != generation) return; // the state change already told
                applicationRegistering = false;
                if (epoch != applicationEpoch) {
                    // It registered a tree that is gone or replaced.
                    if (!error) {
                        applicationRegistered = true;
                        unregisterApplication();
                    }
                    if (service) registerApplication();
                    return;
                }
                const auto failure = settle(applicationRegistered, error);
                qCDebug(bluezLog) << "RegisterApplication" << (error ? error->getName().c_str() : "ok");
                post([this, failure] { delegate.peripheralManagerDidAddService(failure); });
                if (error && refusesUs(*error)) setState(PeripheralState::unauthorized);
            });
    }

    void unregisterApplication() {
        unregister(applicationRegistered, "UnregisterApplication", bluez::gattManagerInterface,
                   bluez::applicationPath);
    }

    // Nothing waits on the answer: the object counts as gone once asked.
    void unregister(bool& registered, const char* method, const char* interface, const char* path) {
        if (!registered) return;
        registered = false;
        if (sdbus::IProxy* proxy = adapterProxy())
            proxy->callMethodAsync(method)
                .onInterface(interface)
                .withArguments(sdbus::ObjectPath(path))
                .uponReplyInvoke([](const sdbus::Error*) {});
    }

    // Records a registration's answer; the failure, if any, for the delegate.
    static std::optional<std::string> settle(bool& registered, const sdbus::Error* error) {
        registered = !error;
        if (error) return describe(*error);
        return std::nullopt;
    }

    // Starts that arrive while a registration is in flight share its answer;
    // each start counts itself in advertisementWaiting before this runs.
    void registerAdvertisement() {
        sdbus::IProxy* proxy = adapterProxy();
        if (!proxy) {
            for (int i = std::exchange(advertisementWaiting, 0); i > 0; --i)
                post([this] { delegate.peripheralManagerDidStartAdvertising(std::string("no Bluetooth adapter")); });
            return;
        }
        advertisementRegistering = true;
        const auto asked = generation;
        const auto epoch = advertisementEpoch;
        proxy->callMethodAsync("RegisterAdvertisement")
            .onInterface(bluez::advertisingManagerInterface)
            .withArguments(sdbus::ObjectPath(bluez::advertisementPath), VariantMap{})
            .uponReplyInvoke([this, asked, epoch](const sdbus::Error* error) {
                if (asked != generation) return;
                advertisementRegistering = false;
                if (epoch != advertisementEpoch) {
                    // Stopped or replaced meanwhile.
                    if (!error) {
                        advertisementRegistered = true;
                        unregisterAdvertisement();
                    }
                    // A start that came meanwhile waited for this answer; with
                    // none, the stopped starts are not answered.
                    if (advertisementObject) registerAdvertisement();
                    else advertisementWaiting = 0;
                    return;
                }
                const int waiting = std::exchange(advertisementWaiting, 0);
                const auto failure = settle(advertisementRegistered, error);
                qCDebug(bluezLog) << "RegisterAdvertisement" << (error ? error->getName().c_str() : "ok");
                for (int i = 0; i < waiting; ++i)
                    post([this, failure] { delegate.peripheralManagerDidStartAdvertising(failure); });
                if (error && refusesUs(*error)) setState(PeripheralState::unauthorized);
            });
    }

    void unregisterAdvertisement() {
        unregister(advertisementRegistered, "UnregisterAdvertisement", bluez::advertisingManagerInterface,
                   bluez::advertisementPath);
    }

    Characteristic* characteristicFor(const std::string& uuid) {
        for (std::size_t i = 0; i < characteristics.size(); ++i)
            if (characteristics[i]->definition.uuid == uuid) return characteristics[i].get();
        return nullptr;
    }

    std::size_t indexOf(const Characteristic& characteristic) const {
        for (std::size_t i = 0; i < characteristics.size(); ++i)
            if (characteristics[i].get() == &characteristic) return i;
        return characteristics.size();
    }
};

BluezPeripheralManager::BluezPeripheralManager(SystemBus& bus, PeripheralManagerDelegate& delegate,
                                               MainQueue& mainQueue, Options options)
    : impl_(std::make_unique<Impl>(bus, delegate, mainQueue, options)) {
    impl_->start();
}

BluezPeripheralManager::~BluezPeripheralManager() = default;

PeripheralState BluezPeripheralManager::state() const {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    return impl_->current;
}

void BluezPeripheralManager::removeAllServices() {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    if (!impl_->connection) return;
    ++impl_->applicationEpoch;
    impl_->unregisterApplication();
    impl_->dropService();
}

void BluezPeripheralManager::addService(const ServiceDefinition& service) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    Impl& m = *impl_;
    if (!m.connection) {
        m.post([&m] { m.delegate.peripheralManagerDidAddService(std::string("no system bus")); });
        return;
    }
    // One application per manager: a second service replaces the first.
    ++m.applicationEpoch;
    m.unregisterApplication();
    m.dropService();
    try {
        m.exportService(service);
    } catch (const sdbus::Error& error) {
        m.dropService();
        m.post([&m, failure = describe(error)] { m.delegate.peripheralManagerDidAddService(failure); });
        return;
    }
    m.registerApplication();
}

void BluezPeripheralManager::startAdvertising(const AdvertisementData& advertisement) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    Impl& m = *impl_;
    if (!m.connection) {
        m.post([&m] { m.delegate.peripheralManagerDidStartAdvertising(std::string("no system bus")); });
        return;
    }
    // Stopping drops the object: a registration still in flight is then no
    // longer this start's.
    if (m.advertisementRegistering && advertisement == m.advertisement && m.advertisementObject) {
        ++m.advertisementWaiting;
        return;
    }
    // Already advertising this: nothing to change, and no reason to fail.
    if (m.advertisementRegistered && advertisement == m.advertisement && m.advertisementObject) {
        m.post([&m] { m.delegate.peripheralManagerDidStartAdvertising(std::nullopt); });
        return;
    }
    ++m.advertisementEpoch;
    m.unregisterAdvertisement();
    m.advertisementObject.reset();
    m.advertisement = advertisement;
    try {
        m.exportAdvertisement();
    } catch (const sdbus::Error& error) {
        m.advertisementObject.reset();
        m.post([&m, failure = describe(error)] { m.delegate.peripheralManagerDidStartAdvertising(failure); });
        return;
    }
    ++m.advertisementWaiting;
    // bluetoothd refuses a second registration while one is pending: this
    // one goes out when the answer for the old one arrives.
    if (!m.advertisementRegistering) m.registerAdvertisement();
}

void BluezPeripheralManager::stopAdvertising() {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    if (!impl_->connection) return;
    ++impl_->advertisementEpoch;
    impl_->unregisterAdvertisement();
    impl_->advertisementObject.reset();
}

void BluezPeripheralManager::respond(const ReadRequest& request, ATTResult result,
                                     std::span<const std::uint8_t> value) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    const auto found = impl_->pendingReads.find(request.id);
    if (found == impl_->pendingReads.end()) return;
    const auto pending = found->second;
    impl_->pendingReads.erase(found);
    Impl::answer(*pending, result, Bytes(value.begin(), value.end()));
}

void BluezPeripheralManager::respond(const WriteRequest& request, ATTResult result) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    const auto found = impl_->pendingWrites.find(request.id);
    if (found == impl_->pendingWrites.end()) return;
    const auto pending = found->second;
    impl_->pendingWrites.erase(found);
    Impl::answer(*pending, result);
}

bool BluezPeripheralManager::updateValue(std::span<const std::uint8_t> value, const std::string& characteristic,
                                         const Central& central) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    Impl& m = *impl_;
    Impl::Characteristic* target = m.characteristicFor(characteristic);
    // Nobody to send to: accepted and dropped, so no queue waits on it.
    if (!target || !m.connection || !m.subscriptions.subscribed(central.identifier, characteristic)) return true;
    if (target->indicates() && !m.subscriptions.reachesOnly(central.identifier, characteristic)) {
        // bluetoothd would indicate it to every subscriber: a pairing
        // message must not reach a phone it was not meant for. The phone's
        // handshake times out and it asks again.
        qCDebug(bluezLog) << "update withheld" << characteristic.c_str() << central.identifier.c_str() << "subscribers"
                          << m.subscriptions.subscriberCount(characteristic);
        return true;
    }
    if (target->indicates()) {
        if (m.inFlight) {
            m.refused = true;
            return false;
        }
    } else if (m.bus.bridge()->outputPending()) {
        m.refused = true;
        return false;
    }
    target->value.assign(value.begin(), value.end());
    qCDebug(bluezLog) << "update" << characteristic.c_str() << central.identifier.c_str() << "length" << value.size();
    try {
        target->object->emitPropertiesChangedSignal(bluez::gattCharacteristicInterface, {"Value"});
    } catch (const sdbus::Error&) {
        return true; // the bus is gone; the state change follows
    }
    if (target->indicates()) {
        m.inFlight = Impl::InFlight{m.indexOf(*target), central.identifier};
        m.indicationTimer.start(std::chrono::milliseconds(std::int64_t(m.settings.indicationTimeout * 1000)));
    }
    return true;
}

} // namespace rede
