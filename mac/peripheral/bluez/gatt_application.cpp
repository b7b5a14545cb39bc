/*
 * Exports one GATT service as a tree of D-Bus objects and then registers that tree with
 * bluetoothd, telling the delegate how it went. Calls on the exported characteristics are passed
 * to the GattCharacteristicCalls object. Registration is asynchronous, so two numbers sort out
 * late replies: the tracker's generation shows that bluetoothd's state has changed since, and
 * epoch_ shows that this tree was withdrawn since. The handlers hold raw pointers to the
 * characteristics and to the calls object, so both must outlive the exported objects.
 */
#include "mac/peripheral/bluez/gatt_application.hpp"

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/bluez_registration.hpp"
#include "mac/peripheral/bluez/gatt_flags.hpp"

#include <utility>

namespace rede {

using Bytes = std::vector<std::uint8_t>;

GattApplication::GattApplication(sdbus::IConnection* connection, BluezAdapterTracker& bluetoothd,
                                 PostedDelegate& delegate, GattCharacteristicCalls& calls,
                                 std::function<void()> onRefused)
    : connection_(connection), bluetoothd_(bluetoothd), delegate_(delegate), calls_(calls),
      onRefused_(std::move(onRefused)) {}

void GattApplication::add(const ServiceDefinition& service) {
    try {
        // bluetoothd reads the tree when it handles RegisterApplication, so each object must be in
        // place before that call goes out.
        exportService(service);
    } catch (const sdbus::Error& error) {
        // An export that fails halfway leaves the earlier objects on the bus; they are dropped so
        // that nothing partial stays visible.
        drop();
        delegate_.didAddService(bluez::describe(error));
        return;
    }
    registerApplication();
}

void GattApplication::withdraw() {
    // Makes the reply of a registration in flight stale: sent at epoch 0, it finds 1 and undoes
    // itself without telling the delegate. registering_ stays set until then, so an add() in
    // between exports its tree and leaves the registering to that reply.
    ++epoch_;
    unregisterApplication();
    drop();
}

void GattApplication::forgetRegistration() {
    // Makes no D-Bus call and leaves the exported tree alone. registering_ must be cleared here,
    // because a reply from an older generation returns before clearing it, and later registrations
    // would be held back for good.
    registered_ = false;
    registering_ = false;
}

GattCharacteristic* GattApplication::characteristic(const std::string& uuid) {
    // Compares with the definition's own spelling, not the lowercase form shown on D-Bus, so case
    // matters. The pointer is valid until drop().
    for (const auto& characteristic : characteristics_)
        if (characteristic->definition.uuid == uuid) return characteristic.get();
    return nullptr;
}

void GattApplication::exportService(const ServiceDefinition& definition) {
    root_ = sdbus::createObject(*connection_, bluez::applicationPath);
    // Lets bluetoothd find the service and its characteristics with a single GetManagedObjects
    // call on the root.
    root_->addObjectManager();
    serviceObject_ = sdbus::createObject(*connection_, bluez::servicePath);
    serviceObject_->registerProperty("UUID")
        .onInterface(bluez::gattServiceInterface)
        .withGetter([uuid = bluez::lowercase(definition.uuid)] { return uuid; });
    serviceObject_->registerProperty("Primary")
        .onInterface(bluez::gattServiceInterface)
        .withGetter([primary = definition.primary] { return primary; });
    serviceObject_->finishRegistration();
    for (std::size_t index = 0; index < definition.characteristics.size(); ++index) {
        // Allocated on its own because the handlers keep its address; growing the vector moves the
        // pointers, not the characteristics.
        auto characteristic = std::make_unique<GattCharacteristic>();
        characteristic->definition = definition.characteristics[index];
        // The index keeps paths distinct even when two characteristics share a UUID: the first
        // ends in /char0, the second in /char1.
        characteristic->path = std::string(bluez::servicePath) + "/char" + std::to_string(index);
        exportCharacteristic(*characteristic);
        characteristics_.push_back(std::move(characteristic));
    }
    // Set last, so it holds a value just when the whole tree was exported; the stale reply in
    // registerApplication() relies on that.
    service_ = definition;
}

void GattApplication::exportCharacteristic(GattCharacteristic& characteristic) {
    auto& object = *(characteristic.object = sdbus::createObject(*connection_, characteristic.path));
    // The handlers may use this pointer for as long as the object exists: object is the last
    // member of GattCharacteristic, so it is destroyed before the value and definition they read.
    GattCharacteristic* c = &characteristic;
    GattCharacteristicCalls* calls = &calls_;
    const char* interface = bluez::gattCharacteristicInterface;
    object.registerProperty("UUID").onInterface(interface).withGetter(
        [uuid = bluez::lowercase(c->definition.uuid)] { return uuid; });
    object.registerProperty("Service").onInterface(interface).withGetter(
        [] { return sdbus::ObjectPath(bluez::servicePath); });
    object.registerProperty("Flags").onInterface(interface).withGetter(
        [flags = gattFlags(c->definition.properties, c->definition.permissions)] { return flags; });
    // Read when the signal is built, so it carries the value being sent.
    object.registerProperty("Value").onInterface(interface).withGetter([c] { return c->value; });
    object.registerProperty("Notifying").onInterface(interface).withGetter([calls, c] { return calls->notifying(*c); });
    // Taking an sdbus::Result defers the reply: the handler returns at once and the answer is sent
    // whenever the delegate has one.
    object.registerMethod("ReadValue")
        .onInterface(interface)
        .withInputParamNames("options")
        .withOutputParamNames("value")
        .implementedAs([calls, c](sdbus::Result<Bytes>&& result, GattCharacteristicCalls::Options options) {
            calls->read(*c, std::move(result), options);
        });
    object.registerMethod("WriteValue")
        .onInterface(interface)
        .withInputParamNames("value", "options")
        .implementedAs([calls, c](sdbus::Result<>&& result, Bytes value, GattCharacteristicCalls::Options options) {
            calls->write(*c, std::move(result), std::move(value), options);
        });
    // Without a Result the reply goes out on return, and an sdbus::Error thrown by the handler
    // becomes the error reply.
    object.registerMethod("StartNotify").onInterface(interface).implementedAs([calls, c] { calls->startNotify(*c); });
    object.registerMethod("StopNotify").onInterface(interface).implementedAs([calls, c] { calls->stopNotify(*c); });
    object.registerMethod("Confirm")
        .onInterface(interface)
        .implementedAs([calls, c] { calls->confirm(*c); })
        .withNoReply();
    object.finishRegistration();
}

void GattApplication::drop() {
    characteristics_.clear();
    serviceObject_.reset();
    root_.reset();
    service_.reset();
}

// One registration in flight at a time: bluetoothd refuses a second while
// the first is pending. A service replaced meanwhile is registered when the
// answer for the old one arrives.
void GattApplication::registerApplication() {
    // The skipped service is not lost: the pending reply finds a newer epoch and registers
    // whatever service_ then holds.
    if (registering_) return;
    sdbus::IProxy* proxy = bluetoothd_.adapterProxy();
    if (!proxy) {
        delegate_.didAddService(std::string("no Bluetooth adapter"));
        return;
    }
    registering_ = true;
    const auto asked = bluetoothd_.generation();
    const auto epoch = epoch_;
    proxy->callMethodAsync("RegisterApplication")
        .onInterface(bluez::gattManagerInterface)
        .withArguments(sdbus::ObjectPath(bluez::applicationPath), std::map<std::string, sdbus::Variant>{})
        .uponReplyInvoke([this, asked, epoch](const sdbus::Error* error) {
            // registering_ is left alone here, since by now it may belong to a registration of the
            // new generation.
            if (asked != bluetoothd_.generation()) return; // the state change already told
            registering_ = false;
            if (epoch != epoch_) {
                // It registered a tree that is gone or replaced.
                if (!error) {
                    // bluetoothd accepted the old tree, so the flag must say so before
                    // unregisterApplication() can take it back. The new tree uses the same
                    // application path, so the old registration is given up before the next is
                    // asked for.
                    registered_ = true;
                    unregisterApplication();
                }
                if (service_) registerApplication();
                return;
            }
            const auto failure = bluez::settle(registered_, error);
            if (error)
                qCWarning(bluezLog) << "bluetoothd refused RegisterApplication:" << error->getName().c_str();
            else
                qCDebug(bluezLog) << "RegisterApplication ok";
            delegate_.didAddService(failure);
            if (error && bluez::refusesUs(*error)) onRefused_();
        });
}

void GattApplication::unregisterApplication() {
    bluez::unregister(bluetoothd_.adapterProxy(), registered_, "UnregisterApplication", bluez::gattManagerInterface,
                      bluez::applicationPath);
}

} // namespace rede
