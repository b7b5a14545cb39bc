// A stand-in for bluetoothd on a private bus: one adapter with GATT and
// advertising managers, devices that a test connects, and the phone's side of
// every GATT operation. Driven by commands on stdin, one per line:
//
//   <tag> <command> [arguments]      answered by "<tag> ok [result]" or "<tag> err <D-Bus error name>"
//
// and reports what the application does as "event ..." lines on stdout. Every
// call to the application is asynchronous: its process answers bluetoothd's
// calls from the same loop that waits for them.
//
// Commands:
//   status                          ok apps=N ads=N powered=0|1
//   power 0|1                       switching off disconnects every device
//   deny 0|1                        refuse every registration with NotAuthorized
//   connect ID MTU | disconnect ID | remove ID
//   read ID CHAR [key=type:value ...]           ok HEX; options default to device, mtu and offset 0
//   write ID CHAR HEX [key=type:value ...]
//   rawread CHAR [key=type:value ...]           only the options given
//   subscribe ID CHAR | unsubscribe ID CHAR     the device writes the characteristic's client
//                                   configuration (notify on stream, indicate on pairing), as a phone does
//   start-notify CHAR | stop-notify CHAR | confirm CHAR   raw calls, as no phone can make them
//   autoconfirm 0|1                 each device confirms each indication as it arrives (default 1)
//   discoverable 0|1                the adapter's Discoverable (default 0)
//   adv-flags                       ok 0xNN: the Flags the advertisement goes out with, or -
//   add-adapter NAME full|gatt-only  a second adapter, with or without the advertising manager
//   remove-adapter NAME             the adapter goes away (hci0 is there from the start)
//   where                           ok ADAPTER-PATH the application is registered on, or -
//   restart                         drop the name and everything registered, then take it again
//   quiet 0|1                       1: count characteristic values from anyone instead of reporting them
//   count                           ok VALUES BYTES counted since quiet 1
//   sync                            ok once every value the application sent before its answer to a
//                                   round trip (a property read) was reported
//   disconnects                     ok N: how often the application called a device's Disconnect
// CHAR is info, stream, control or pairing; option types are q, u, s, o, b;
// a value of none leaves the option out.
// Events: app-registered, app-invalid WHY, app-unregistered, app-gone, adv-registered,
// adv-invalid WHY, adv-unregistered, adv-gone, value ID CHAR HEX (one per device that hears it),
// disconnect-called ID.
//
// Where the application depends on it, this behaves as bluetoothd 5.66 does:
// - StartNotify for every device whose client configuration turns on, naming
//   none; StopNotify only when the last one turns off or disconnects
//   (gatt-database.c, ccc_write_cb and clear_ccc_state);
// - a changed Value goes to every connected device with updates on, and each
//   device confirms its own indication with a Confirm of its own
//   (send_notification_to_devices, conf_cb);
// - an application's registrations go when its bus name does
//   (client_disconnect_cb);
// - a peripheral advertisement carries LE General Discoverable when it asks
//   for it (Discoverable) or, when it does not say, only while the adapter is
//   discoverable (advertising.c, get_adv_flags and parse_discoverable).
#include "kit/link/rede_bluetooth.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "support/crypto_hex.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace rede;
using VariantMap = std::map<std::string, sdbus::Variant>;
using InterfaceProperties = std::map<std::string, VariantMap>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceProperties>;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* adapterPath = "/org/bluez/hci0";

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct ExpectedCharacteristic {
    const char* name;
    std::string_view uuid;
    std::set<std::string> flags;
};

// The phone's view of the service: four characteristics in this order.
const std::vector<ExpectedCharacteristic>& expectedCharacteristics() {
    static const std::vector<ExpectedCharacteristic> expected{
        {"info", RedeBluetooth::infoUUID, {"read"}},
        {"stream", RedeBluetooth::taskStreamUUID, {"notify"}},
        {"control", RedeBluetooth::controlUUID, {"write"}},
        {"pairing", RedeBluetooth::pairingUUID, {"write", "indicate"}},
    };
    return expected;
}

std::optional<sdbus::Variant> parseOption(const std::string& type, const std::string& value) {
    try {
        if (type == "q") return sdbus::Variant(std::uint16_t(std::stoul(value)));
        if (type == "u") return sdbus::Variant(std::uint32_t(std::stoul(value)));
        if (type == "s") return sdbus::Variant(value);
        if (type == "o") return sdbus::Variant(sdbus::ObjectPath(value));
        if (type == "b") return sdbus::Variant(value == "1" || value == "true");
    } catch (const std::exception&) {}
    return std::nullopt;
}

class FakeBluez {
public:
    explicit FakeBluez(sdbus::IConnection& connection) : connection_(connection) {
        // Whatever the application signals; only its own are reported.
        valueMatch_ =
            connection_.addMatch("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
                                 [this](sdbus::Message& message) { onApplicationSignal(message); });
        ownerMatch_ = connection_.addMatch(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'",
            [this](sdbus::Message& message) { onNameOwnerChanged(message); });
        exportObjects();
    }

    void takeName() { connection_.requestName(bluez::service); }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string tag, verb;
        in >> tag >> verb;
        std::vector<std::string> args;
        for (std::string word; in >> word;) args.push_back(word);
        auto ok = [tag](const std::string& result = {}) { say(tag + " ok" + (result.empty() ? "" : " " + result)); };
        auto fail = [tag](const std::string& error) { say(tag + " err " + error); };
        try {
            run(verb, args, ok, fail);
        } catch (const std::exception& error) {
            fail(std::string("bad-command:") + error.what());
        }
    }

private:
    using Reply = std::function<void(const std::string&)>;

    struct Device {
        std::unique_ptr<sdbus::IObject> object;
        bool connected = true;
        std::uint16_t mtu = 23;
        std::map<std::string, std::uint16_t> configuration; // characteristic name -> client configuration
    };

    void run(const std::string& verb, const std::vector<std::string>& args, const Reply& ok, const Reply& fail) {
        if (verb == "status") {
            ok("apps=" + std::to_string(applicationSender_.empty() ? 0 : 1) +
               " ads=" + std::to_string(advertisementSender_.empty() ? 0 : 1) + " powered=" + (powered_ ? "1" : "0"));
        } else if (verb == "power") {
            setPowered(args.at(0) == "1");
            ok({});
        } else if (verb == "deny") {
            deny_ = args.at(0) == "1";
            ok({});
        } else if (verb == "autoconfirm") {
            autoConfirm_ = args.at(0) == "1";
            ok({});
        } else if (verb == "connect") {
            connect(args.at(0), std::uint16_t(std::stoul(args.at(1))));
            ok({});
        } else if (verb == "disconnect") {
            setConnected(args.at(0), false);
            ok({});
        } else if (verb == "remove") {
            removeDevice(args.at(0));
            ok({});
        } else if (verb == "read" || verb == "rawread") {
            const bool raw = verb == "rawread";
            const std::string device = raw ? std::string() : args.at(0);
            const std::string name = args.at(raw ? 0 : 1);
            VariantMap options = raw ? VariantMap{} : standardOptions(device, false);
            addOptions(options, args, raw ? 1 : 2);
            auto* proxy = characteristic(name);
            if (!proxy) return fail("no-such-characteristic");
            proxy->callMethodAsync("ReadValue")
                .onInterface(bluez::gattCharacteristicInterface)
                .withArguments(options)
                .uponReplyInvoke([ok, fail](const sdbus::Error* error, Bytes value) {
                    if (error)
                        fail(error->getName());
                    else
                        ok(value.empty() ? "-" : test::hexString(value));
                });
        } else if (verb == "write") {
            const std::string device = args.at(0);
            auto* proxy = characteristic(args.at(1));
            if (!proxy) return fail("no-such-characteristic");
            const Bytes value = args.at(2) == "-" ? Bytes{} : test::hexBytes(args.at(2));
            VariantMap options = standardOptions(device, true);
            addOptions(options, args, 3);
            proxy->callMethodAsync("WriteValue")
                .onInterface(bluez::gattCharacteristicInterface)
                .withArguments(value, options)
                .uponReplyInvoke([ok, fail](const sdbus::Error* error) {
                    if (error)
                        fail(error->getName());
                    else
                        ok({});
                });
        } else if (verb == "subscribe" || verb == "unsubscribe") {
            const auto found = devices_.find(args.at(0));
            if (found == devices_.end() || !found->second.connected) return fail("not-connected");
            const std::string& name = args.at(1);
            if (name != "stream" && name != "pairing") return fail("no-configuration");
            if (!characteristic(name)) return fail("no-such-characteristic");
            configure(found->second, name, verb == "subscribe" ? (name == "stream" ? 1 : 2) : 0);
            ok({});
        } else if (verb == "discoverable") {
            discoverable_ = args.at(0) == "1";
            for (auto& [name, adapter] : adapters_)
                adapter->emitPropertiesChangedSignal(bluez::adapterInterface, {"Discoverable"});
            ok({});
        } else if (verb == "adv-flags") {
            if (advertisementSender_.empty()) return ok("-");
            char text[8];
            std::snprintf(text, sizeof text, "0x%02x", advertisementFlags());
            ok(text);
        } else if (verb == "start-notify" || verb == "stop-notify") {
            auto* proxy = characteristic(args.at(0));
            if (!proxy) return fail("no-such-characteristic");
            proxy->callMethodAsync(verb == "start-notify" ? "StartNotify" : "StopNotify")
                .onInterface(bluez::gattCharacteristicInterface)
                .uponReplyInvoke([ok, fail](const sdbus::Error* error) {
                    if (error)
                        fail(error->getName());
                    else
                        ok({});
                });
        } else if (verb == "confirm") {
            auto* proxy = characteristic(args.at(0));
            if (!proxy) return fail("no-such-characteristic");
            proxy->callMethod("Confirm").onInterface(bluez::gattCharacteristicInterface).dontExpectReply();
            ok({});
        } else if (verb == "quiet") {
            quiet_ = args.at(0) == "1";
            counted_ = countedBytes_ = 0;
            ok({});
        } else if (verb == "sync") {
            auto* proxy = characteristic("info");
            if (!proxy) return ok({});
            // The bus keeps one sender's messages in order: its values come before this answer.
            proxy->callMethodAsync("Get")
                .onInterface(bluez::propertiesInterface)
                .withArguments(std::string(bluez::gattCharacteristicInterface), std::string("UUID"))
                .uponReplyInvoke([ok, fail](const sdbus::Error* error, sdbus::Variant) {
                    if (error)
                        fail(error->getName());
                    else
                        ok({});
                });
        } else if (verb == "disconnects") {
            ok(std::to_string(disconnectCalls_));
        } else if (verb == "count") {
            ok(std::to_string(counted_) + " " + std::to_string(countedBytes_));
        } else if (verb == "add-adapter") {
            exportAdapter(args.at(0), args.at(1) == "full");
            adapters_.at(args.at(0))->emitInterfacesAddedSignal();
            ok({});
        } else if (verb == "remove-adapter") {
            adapters_.at(args.at(0))->emitInterfacesRemovedSignal();
            adapters_.erase(args.at(0));
            // What was registered on it goes with it.
            if (applicationAdapter_ == "/org/bluez/" + args.at(0)) {
                forgetApplication();
                advertisementSender_.clear();
            }
            ok({});
        } else if (verb == "where") {
            ok(applicationSender_.empty() ? "-" : applicationAdapter_);
        } else if (verb == "restart") {
            restart();
            ok({});
        } else {
            fail("unknown-command");
        }
    }

    VariantMap standardOptions(const std::string& device, bool write) const {
        VariantMap options{{"device", sdbus::Variant(sdbus::ObjectPath(devicePath(device)))},
                           {"offset", sdbus::Variant(std::uint16_t(0))},
                           {"link", sdbus::Variant(std::string("LE"))}};
        if (const auto found = devices_.find(device); found != devices_.end())
            options.emplace("mtu", sdbus::Variant(found->second.mtu));
        if (write) options.emplace("type", sdbus::Variant(std::string("request")));
        return options;
    }

    static void addOptions(VariantMap& options, const std::vector<std::string>& args, std::size_t from) {
        for (std::size_t i = from; i < args.size(); ++i) {
            const auto equals = args[i].find('=');
            const auto colon = args[i].find(':', equals);
            if (equals == std::string::npos || colon == std::string::npos) throw std::invalid_argument(args[i]);
            const std::string key = args[i].substr(0, equals);
            const std::string type = args[i].substr(equals + 1, colon - equals - 1);
            const std::string text = args[i].substr(colon + 1);
            options.erase(key);
            if (text == "none") continue;
            const auto value = parseOption(type, text);
            if (!value) throw std::invalid_argument(args[i]);
            options.emplace(key, *value);
        }
    }

    static std::string devicePath(const std::string& id) { return std::string(adapterPath) + "/dev_" + id; }

    sdbus::IProxy* characteristic(const std::string& name) {
        const auto found = characteristics_.find(name);
        return found == characteristics_.end() ? nullptr : found->second.get();
    }

    // --- bluetoothd's own objects ------------------------------------------

    void exportObjects() {
        root_ = sdbus::createObject(connection_, "/");
        root_->addObjectManager();

        exportAdapter("hci0", true);
    }

    // An adapter with the GATT manager and, when `advertising`, the advertising
    // manager; all share one power switch.
    void exportAdapter(const std::string& name, bool advertising) {
        const std::string path = "/org/bluez/" + name;
        auto& adapter = *(adapters_[name] = sdbus::createObject(connection_, path));
        sdbus::IObject* object = &adapter;
        adapter.registerProperty("Address").onInterface(bluez::adapterInterface).withGetter([] {
            return std::string("00:11:22:33:44:55");
        });
        adapter.registerProperty("Discoverable").onInterface(bluez::adapterInterface).withGetter([this] {
            return discoverable_;
        });
        adapter.registerProperty("Powered")
            .onInterface(bluez::adapterInterface)
            .withGetter([this] { return powered_; })
            .withSetter([this](const bool& powered) { setPowered(powered); });
        adapter.registerMethod("RegisterApplication")
            .onInterface(bluez::gattManagerInterface)
            .implementedAs([this, object, path](sdbus::Result<>&& result, sdbus::ObjectPath root, VariantMap) {
                registerApplication(std::move(result), *object, root, path);
            });
        adapter.registerMethod("UnregisterApplication")
            .onInterface(bluez::gattManagerInterface)
            .implementedAs([this, object](sdbus::ObjectPath root) {
                const auto sender = object->getCurrentlyProcessedMessage()->getSender();
                if (sender != applicationSender_ || root != applicationRoot_)
                    throw sdbus::Error("org.bluez.Error.DoesNotExist", "not registered");
                forgetApplication();
                say("event app-unregistered");
            });
        if (advertising) {
            adapter.registerMethod("RegisterAdvertisement")
                .onInterface(bluez::advertisingManagerInterface)
                .implementedAs([this, object](sdbus::Result<>&& result, sdbus::ObjectPath advertisement, VariantMap) {
                    registerAdvertisement(std::move(result), *object, advertisement);
                });
            adapter.registerMethod("UnregisterAdvertisement")
                .onInterface(bluez::advertisingManagerInterface)
                .implementedAs([this, object](sdbus::ObjectPath advertisement) {
                    const auto sender = object->getCurrentlyProcessedMessage()->getSender();
                    if (sender != advertisementSender_ || advertisement != advertisementPath_)
                        throw sdbus::Error("org.bluez.Error.DoesNotExist", "not registered");
                    advertisementSender_.clear();
                    say("event adv-unregistered");
                });
        }
        adapter.finishRegistration();
    }

    void setPowered(bool powered) {
        if (!powered)
            for (auto& [id, device] : devices_)
                if (device.connected) setConnected(id, false);
        powered_ = powered;
        for (auto& [name, adapter] : adapters_)
            adapter->emitPropertiesChangedSignal(bluez::adapterInterface, {"Powered"});
    }

    void connect(const std::string& id, std::uint16_t mtu) {
        const auto found = devices_.find(id);
        if (found != devices_.end()) {
            found->second.mtu = mtu;
            setConnected(id, true);
            return;
        }
        Device& device = devices_[id];
        device.mtu = mtu;
        device.object = sdbus::createObject(connection_, devicePath(id));
        device.object->registerProperty("Connected").onInterface(bluez::deviceInterface).withGetter([this, id] {
            return devices_.at(id).connected;
        });
        device.object->registerProperty("Address").onInterface(bluez::deviceInterface).withGetter([id] { return id; });
        device.object->registerProperty("Adapter").onInterface(bluez::deviceInterface).withGetter([] {
            return sdbus::ObjectPath(adapterPath);
        });
        device.object->registerMethod("Disconnect").onInterface(bluez::deviceInterface).implementedAs([this, id] {
            ++disconnectCalls_;
            say("event disconnect-called " + id);
            if (devices_.at(id).connected) setConnected(id, false);
        });
        device.object->finishRegistration();
        device.object->emitInterfacesAddedSignal();
    }

    void setConnected(const std::string& id, bool connected) {
        auto& device = devices_.at(id);
        device.connected = connected;
        device.object->emitPropertiesChangedSignal(bluez::deviceInterface, {"Connected"});
        // Not bonded: its client configurations go with the link.
        if (!connected) clearConfiguration(device);
    }

    void removeDevice(const std::string& id) {
        clearConfiguration(devices_.at(id));
        devices_.at(id).object->emitInterfacesRemovedSignal();
        devices_.erase(id);
    }

    // --- client configurations ----------------------------------------------

    // A device writes a characteristic's client configuration. bluetoothd
    // answers the write at once and ignores what StartNotify and StopNotify
    // answer; an unchanged value changes nothing.
    void configure(Device& device, const std::string& name, std::uint16_t value) {
        std::uint16_t& current = device.configuration[name];
        if (current == value) return;
        current = value;
        if (value != 0) {
            ++subscriberCount_[name];
            callApplication(name, "StartNotify");
        } else {
            stopOne(name);
        }
    }

    void stopOne(const std::string& name) {
        auto& count = subscriberCount_[name];
        if (count == 0) return;
        if (--count == 0) callApplication(name, "StopNotify");
    }

    void clearConfiguration(Device& device) {
        for (auto& [name, value] : device.configuration)
            if (std::exchange(value, 0) != 0) stopOne(name);
    }

    void callApplication(const std::string& name, const char* method) {
        auto* proxy = characteristic(name);
        if (!proxy) return;
        proxy->callMethodAsync(method)
            .onInterface(bluez::gattCharacteristicInterface)
            .uponReplyInvoke([method](const sdbus::Error* error) {
                if (error) say(std::string("event ") + method + "-refused " + error->getName());
            });
    }

    // LE General Discoverable (0x02) and BR/EDR Not Supported (0x04).
    std::uint8_t advertisementFlags() const {
        if (advertisementDiscoverable_.value_or(false)) return discoverable_ ? 0x02 : 0x06;
        return discoverable_ ? 0x02 : 0x00;
    }

    void restart() {
        connection_.releaseName(bluez::service);
        forgetApplication();
        advertisementSender_.clear();
        applicationPending_ = advertisementPending_ = false;
        devices_.clear();
        powered_ = true;
        connection_.requestName(bluez::service);
    }

    void forgetApplication() {
        // The service's client configurations go with it, without StopNotify.
        for (auto& [id, device] : devices_) device.configuration.clear();
        subscriberCount_.clear();
        applicationSender_.clear();
        applicationRoot_.clear();
        characteristics_.clear();
        characteristicNames_.clear();
    }

    // --- registration -------------------------------------------------------

    // What bluetoothd refuses before reading the object: a denied caller, or a
    // second registration while one stands or is pending. Answers the refusal.
    bool refused(sdbus::Result<>& result, const std::string& registeredSender, bool pending) {
        if (deny_) {
            result.returnError(sdbus::Error(bluez::errorNotAuthorized, "denied"));
            return true;
        }
        if (!registeredSender.empty() || pending) {
            result.returnError(sdbus::Error("org.bluez.Error.AlreadyExists", "already registered"));
            return true;
        }
        return false;
    }

    void registerApplication(sdbus::Result<>&& result, sdbus::IObject& adapter, const sdbus::ObjectPath& root,
                             const std::string& adapterPath) {
        const auto sender = adapter.getCurrentlyProcessedMessage()->getSender();
        if (refused(result, applicationSender_, applicationPending_)) return;
        applicationPending_ = true;
        auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
        applicationProxy_ = sdbus::createProxy(connection_, sender, root);
        applicationProxy_->callMethodAsync("GetManagedObjects")
            .onInterface(bluez::objectManagerInterface)
            .uponReplyInvoke(
                [this, pending, sender, root, adapterPath](const sdbus::Error* error, ManagedObjects objects) {
                    applicationPending_ = false;
                    if (error) {
                        say("event app-invalid GetManagedObjects:" + error->getName());
                        return pending->returnError(sdbus::Error(bluez::errorFailed, "cannot read the application"));
                    }
                    std::map<std::string, std::string> paths; // name -> object path
                    const std::string why = validate(objects, paths);
                    if (!why.empty()) {
                        say("event app-invalid " + why);
                        return pending->returnError(sdbus::Error(bluez::errorInvalidArguments, why));
                    }
                    applicationSender_ = sender;
                    applicationRoot_ = root;
                    applicationAdapter_ = adapterPath;
                    characteristics_.clear();
                    characteristicNames_.clear();
                    for (const auto& [name, path] : paths) {
                        characteristics_[name] = sdbus::createProxy(connection_, sender, path);
                        characteristicNames_[path] = name;
                    }
                    pending->returnResults();
                    say("event app-registered " + sender);
                });
    }

    // Empty when the tree is the one service a phone expects.
    static std::string validate(const ManagedObjects& objects, std::map<std::string, std::string>& paths) {
        std::string servicePath;
        for (const auto& [path, interfaces] : objects) {
            const auto found = interfaces.find(bluez::gattServiceInterface);
            if (found == interfaces.end()) continue;
            if (!servicePath.empty()) return "more-than-one-service";
            servicePath = path;
            const auto& properties = found->second;
            if (!properties.count("UUID") ||
                lowercase(properties.at("UUID").get<std::string>()) != lowercase(RedeBluetooth::serviceUUID))
                return "service-uuid";
            if (!properties.count("Primary") || !properties.at("Primary").get<bool>()) return "service-not-primary";
        }
        if (servicePath.empty()) return "no-service";
        std::vector<std::pair<std::string, const VariantMap*>> found; // sorted by path
        for (const auto& [path, interfaces] : objects) {
            const auto characteristic = interfaces.find(bluez::gattCharacteristicInterface);
            if (characteristic != interfaces.end()) found.emplace_back(path, &characteristic->second);
        }
        const auto& expected = expectedCharacteristics();
        if (found.size() != expected.size()) return "characteristic-count-" + std::to_string(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const auto& [path, properties] = found[i];
            if (!properties->count("Service") || properties->at("Service").get<sdbus::ObjectPath>() != servicePath)
                return std::string("service-of-") + expected[i].name;
            if (!properties->count("UUID") ||
                lowercase(properties->at("UUID").get<std::string>()) != lowercase(expected[i].uuid))
                return std::string("uuid-or-order-of-") + expected[i].name;
            if (!properties->count("Flags")) return std::string("flags-of-") + expected[i].name;
            const auto flags = properties->at("Flags").get<std::vector<std::string>>();
            if (std::set<std::string>(flags.begin(), flags.end()) != expected[i].flags ||
                flags.size() != expected[i].flags.size())
                return std::string("flags-of-") + expected[i].name;
            paths[expected[i].name] = path;
        }
        return {};
    }

    void registerAdvertisement(sdbus::Result<>&& result, sdbus::IObject& adapter, const sdbus::ObjectPath& path) {
        const auto sender = adapter.getCurrentlyProcessedMessage()->getSender();
        if (refused(result, advertisementSender_, advertisementPending_)) return;
        advertisementPending_ = true;
        auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
        advertisementProxy_ = sdbus::createProxy(connection_, sender, path);
        advertisementProxy_->callMethodAsync("GetAll")
            .onInterface(bluez::propertiesInterface)
            .withArguments(std::string(bluez::advertisementInterface))
            .uponReplyInvoke([this, pending, sender, path](const sdbus::Error* error, VariantMap properties) {
                advertisementPending_ = false;
                std::string why;
                if (error)
                    why = "GetAll:" + error->getName();
                else if (!properties.count("Type") || properties.at("Type").get<std::string>() != "peripheral")
                    why = "type";
                else if (!properties.count("LocalName") ||
                         properties.at("LocalName").get<std::string>() != RedeBluetooth::localName)
                    why = "local-name";
                else if (!properties.count("ServiceUUIDs"))
                    why = "no-service-uuids";
                else {
                    const auto uuids = properties.at("ServiceUUIDs").get<std::vector<std::string>>();
                    if (uuids.size() != 1 || lowercase(uuids[0]) != lowercase(RedeBluetooth::serviceUUID))
                        why = "service-uuids";
                }
                if (!why.empty()) {
                    say("event adv-invalid " + why);
                    return pending->returnError(sdbus::Error(bluez::errorInvalidArguments, why));
                }
                advertisementDiscoverable_.reset();
                if (properties.count("Discoverable")) {
                    if (!properties.at("Discoverable").containsValueOfType<bool>()) {
                        say("event adv-invalid discoverable");
                        return pending->returnError(sdbus::Error(bluez::errorInvalidArguments, "discoverable"));
                    }
                    advertisementDiscoverable_ = properties.at("Discoverable").get<bool>();
                }
                advertisementSender_ = sender;
                advertisementPath_ = path;
                pending->returnResults();
                say("event adv-registered");
            });
    }

    // --- the phone's end ----------------------------------------------------

    void onApplicationSignal(sdbus::Message& message) {
        if (quiet_) return count(message);
        if (applicationSender_.empty() || message.getSender() != applicationSender_) return;
        const auto name = characteristicNames_.find(message.getPath());
        if (name == characteristicNames_.end()) return;
        std::string interface;
        VariantMap changed;
        message >> interface >> changed;
        const auto value = changed.find("Value");
        if (interface != bluez::gattCharacteristicInterface || value == changed.end()) return;
        const auto bytes = value->second.get<Bytes>();
        const std::string hex = bytes.empty() ? "-" : test::hexString(bytes);
        for (const auto& [id, device] : devices_) {
            const auto configured = device.configuration.find(name->second);
            if (!device.connected || configured == device.configuration.end() || configured->second == 0) continue;
            say("event value " + id + " " + name->second + " " + hex);
            if (configured->second == 2 && autoConfirm_)
                characteristic(name->second)
                    ->callMethod("Confirm")
                    .onInterface(bluez::gattCharacteristicInterface)
                    .dontExpectReply();
        }
    }

    // bluetoothd forgets an application and an advertisement whose owner left the bus.
    void onNameOwnerChanged(sdbus::Message& message) {
        std::string name, oldOwner, newOwner;
        message >> name >> oldOwner >> newOwner;
        if (!newOwner.empty() || name.empty() || name[0] != ':') return;
        if (name == applicationSender_) {
            forgetApplication();
            say("event app-gone");
        }
        if (name == advertisementSender_) {
            advertisementSender_.clear();
            say("event adv-gone");
        }
    }

    // Throughput runs: values from any sender, counted, not printed.
    void count(sdbus::Message& message) {
        std::string interface;
        VariantMap changed;
        message >> interface >> changed;
        const auto value = changed.find("Value");
        if (interface != bluez::gattCharacteristicInterface || value == changed.end()) return;
        ++counted_;
        countedBytes_ += value->second.get<Bytes>().size();
    }

    sdbus::IConnection& connection_;
    sdbus::Slot valueMatch_;
    sdbus::Slot ownerMatch_;
    bool discoverable_ = false;
    std::optional<bool> advertisementDiscoverable_;
    std::map<std::string, unsigned> subscriberCount_; // characteristic name -> devices with updates on
    bool quiet_ = false;
    std::uint64_t counted_ = 0;
    std::uint64_t countedBytes_ = 0;
    std::unique_ptr<sdbus::IObject> root_;
    std::map<std::string, std::unique_ptr<sdbus::IObject>> adapters_;
    bool powered_ = true;
    bool deny_ = false;
    bool autoConfirm_ = true;
    std::map<std::string, Device> devices_;
    unsigned disconnectCalls_ = 0;

    std::string applicationSender_;
    std::string applicationAdapter_;
    bool applicationPending_ = false;
    std::string applicationRoot_;
    std::unique_ptr<sdbus::IProxy> applicationProxy_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> characteristics_;
    std::map<std::string, std::string> characteristicNames_; // path -> name

    std::string advertisementSender_;
    bool advertisementPending_ = false;
    std::string advertisementPath_;
    std::unique_ptr<sdbus::IProxy> advertisementProxy_;
};

} // namespace

int main() {
    // A test that dies takes its bluetoothd with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto connection = sdbus::createSystemBusConnection();
    FakeBluez fake(*connection);
    fake.takeName();
    say("ready " + connection->getUniqueName());

    std::string input;
    for (;;) {
        const auto poll = connection->getEventLoopPollData();
        pollfd fds[2] = {{poll.fd, poll.events, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, poll.getPollTimeout()) < 0 && errno != EINTR) return 1;
        while (connection->processPendingRequest()) {}
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) return 0; // the test closed our input: done
            input.append(buffer, std::size_t(got));
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!line.empty()) fake.command(line);
            }
        }
    }
}
