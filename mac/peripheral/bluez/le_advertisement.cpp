#include "mac/peripheral/bluez/le_advertisement.hpp"

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/bluez_registration.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rede {

LeAdvertisement::LeAdvertisement(sdbus::IConnection* connection, BluezAdapterTracker& bluetoothd,
                                 PostedDelegate& delegate, std::function<void()> onRefused)
    : connection_(connection), bluetoothd_(bluetoothd), delegate_(delegate), onRefused_(std::move(onRefused)) {}

void LeAdvertisement::start(const AdvertisementData& data) {
    // Stopping drops the object: a registration still in flight is then no
    // longer this start's.
    if (registering_ && data == data_ && object_) {
        ++waiting_;
        return;
    }
    // Already advertising this: nothing to change, and no reason to fail.
    if (registered_ && data == data_ && object_) {
        delegate_.didStartAdvertising(std::nullopt);
        return;
    }
    ++epoch_;
    unregisterAdvertisement();
    object_.reset();
    data_ = data;
    try {
        exportAdvertisement();
    } catch (const sdbus::Error& error) {
        object_.reset();
        delegate_.didStartAdvertising(bluez::describe(error));
        return;
    }
    ++waiting_;
    // bluetoothd refuses a second registration while one is pending: this
    // one goes out when the answer for the old one arrives.
    if (!registering_) registerAdvertisement();
}

void LeAdvertisement::stop() {
    ++epoch_;
    unregisterAdvertisement();
    object_.reset();
}

void LeAdvertisement::forgetRegistration() {
    registered_ = false;
    registering_ = false;
    waiting_ = 0;
}

void LeAdvertisement::exportAdvertisement() {
    object_ = sdbus::createObject(*connection_, bluez::advertisementPath);
    const char* interface = bluez::advertisementInterface;
    object_->registerProperty("Type").onInterface(interface).withGetter([] { return std::string("peripheral"); });
    std::vector<std::string> uuids;
    for (const auto& uuid : data_.serviceUUIDs) uuids.push_back(bluez::lowercase(uuid));
    object_->registerProperty("ServiceUUIDs").onInterface(interface).withGetter([uuids] { return uuids; });
    object_->registerProperty("LocalName").onInterface(interface).withGetter([name = data_.localName] { return name; });
    // Without it bluetoothd marks a peripheral advertisement discoverable
    // only while the whole adapter is, and phones that scan for
    // discoverable devices pass us by.
    object_->registerProperty("Discoverable").onInterface(interface).withGetter([] { return true; });
    object_->registerMethod("Release")
        .onInterface(interface)
        .implementedAs([this] {
            if (object_ && bluetoothd_.fromBluetoothd(*object_)) registered_ = false;
        })
        .withNoReply();
    object_->finishRegistration();
}

// Starts that arrive while a registration is in flight share its answer;
// each start counts itself in waiting_ before this runs.
void LeAdvertisement::registerAdvertisement() {
    sdbus::IProxy* proxy = bluetoothd_.adapterProxy();
    if (!proxy) {
        for (int i = std::exchange(waiting_, 0); i > 0; --i)
            delegate_.didStartAdvertising(std::string("no Bluetooth adapter"));
        return;
    }
    registering_ = true;
    const auto asked = bluetoothd_.generation();
    const auto epoch = epoch_;
    proxy->callMethodAsync("RegisterAdvertisement")
        .onInterface(bluez::advertisingManagerInterface)
        .withArguments(sdbus::ObjectPath(bluez::advertisementPath), std::map<std::string, sdbus::Variant>{})
        .uponReplyInvoke([this, asked, epoch](const sdbus::Error* error) {
            if (asked != bluetoothd_.generation()) return;
            registering_ = false;
            if (epoch != epoch_) {
                // Stopped or replaced meanwhile.
                if (!error) {
                    registered_ = true;
                    unregisterAdvertisement();
                }
                // A start that came meanwhile waited for this answer; with
                // none, the stopped starts are not answered.
                if (object_)
                    registerAdvertisement();
                else
                    waiting_ = 0;
                return;
            }
            const int waiting = std::exchange(waiting_, 0);
            const auto failure = bluez::settle(registered_, error);
            if (error)
                qCWarning(bluezLog) << "bluetoothd refused RegisterAdvertisement:" << error->getName().c_str();
            else
                qCDebug(bluezLog) << "RegisterAdvertisement ok";
            for (int i = 0; i < waiting; ++i) delegate_.didStartAdvertising(failure);
            if (error && bluez::refusesUs(*error)) onRefused_();
        });
}

void LeAdvertisement::unregisterAdvertisement() {
    bluez::unregister(bluetoothd_.adapterProxy(), registered_, "UnregisterAdvertisement",
                      bluez::advertisingManagerInterface, bluez::advertisementPath);
}

} // namespace rede
