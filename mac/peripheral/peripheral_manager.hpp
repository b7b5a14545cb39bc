#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rede {

// The Bluetooth stack in the peripheral role, as the controller uses it.
// Nothing here names a transport: the BlueZ backend and the test double both
// implement it. Main thread only; every delegate callback arrives on the main
// queue, never from inside a call into the manager.

enum class PeripheralState : std::uint8_t { poweredOn, unauthorized, unusable };

// ATT results a request is answered with.
enum class ATTResult : std::uint8_t {
    success = 0,
    readNotPermitted = 2,
    writeNotPermitted = 3,
    invalidOffset = 7,
    invalidAttributeValueLength = 13,
};

// A connected phone as the stack names it. Equal identifiers are the same
// connection; the length is what one update may carry right now.
struct Central {
    std::string identifier;
    std::size_t maximumUpdateValueLength = 20;
    friend bool operator==(const Central&, const Central&) = default;
};

struct CharacteristicDefinition {
    std::string uuid;
    std::uint16_t properties = 0; // RedeBluetooth::Property bits
    std::uint8_t permissions = 0; // RedeBluetooth::Permission bits
    friend bool operator==(const CharacteristicDefinition&, const CharacteristicDefinition&) = default;
};

struct ServiceDefinition {
    std::string uuid;
    bool primary = true;
    std::vector<CharacteristicDefinition> characteristics;
    friend bool operator==(const ServiceDefinition&, const ServiceDefinition&) = default;
};

struct AdvertisementData {
    std::vector<std::string> serviceUUIDs;
    std::string localName;
    friend bool operator==(const AdvertisementData&, const AdvertisementData&) = default;
};

using RequestID = std::uint64_t;

struct ReadRequest {
    RequestID id = 0;
    std::string characteristic; // UUID
    std::size_t offset = 0;
    Central central;
};

struct WriteRequest {
    RequestID id = 0;
    std::string characteristic; // UUID
    std::size_t offset = 0;
    std::optional<std::vector<std::uint8_t>> value;
    Central central;
};

class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;

    virtual void peripheralManagerDidUpdateState(PeripheralState state) = 0;
    // error: the stack's description of what failed, none on success.
    virtual void peripheralManagerDidAddService(const std::optional<std::string>& error) = 0;
    virtual void peripheralManagerDidStartAdvertising(const std::optional<std::string>& error) = 0;
    virtual void peripheralManagerDidSubscribe(const Central& central, const std::string& characteristic) = 0;
    virtual void peripheralManagerDidUnsubscribe(const Central& central, const std::string& characteristic) = 0;
    virtual void peripheralManagerDidReceiveRead(const ReadRequest& request) = 0;
    virtual void peripheralManagerDidReceiveWrites(const std::vector<WriteRequest>& requests) = 0;
    // Room again after updateValue returned false.
    virtual void peripheralManagerIsReadyToUpdateSubscribers() = 0;
    // The central's connection ended. Its unsubscriptions come first; this also
    // reaches a delegate about a central that wrote without ever subscribing.
    virtual void peripheralManagerDidDisconnect(const Central& central) { (void)central; }
    // Whether the controller is in an exchange with the central (its session,
    // a numeric comparison): such a phone is never disconnected to let
    // another one through. Asked from the main loop, outside any call into
    // the manager and with nothing changed.
    virtual bool peripheralManagerServes(const Central& central) const {
        (void)central;
        return false;
    }
};

class PeripheralManager {
public:
    virtual ~PeripheralManager() = default;

    virtual PeripheralState state() const = 0;

    virtual void removeAllServices() = 0;
    // peripheralManagerDidAddService follows, with or without an error.
    virtual void addService(const ServiceDefinition& service) = 0;
    // peripheralManagerDidStartAdvertising follows.
    virtual void startAdvertising(const AdvertisementData& advertisement) = 0;
    virtual void stopAdvertising() = 0;

    // Answers a request exactly once. A read's value is what the phone
    // receives on success (ignored otherwise).
    virtual void respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t> value) = 0;
    virtual void respond(const WriteRequest& request, ATTResult result) = 0;

    // A notification on the task stream or an indication on pairing, for one
    // central. False: the stack's queue is full, and
    // peripheralManagerIsReadyToUpdateSubscribers follows when there is room.
    // An update for a central that is no longer connected is accepted and
    // dropped, so a queue never waits on a phone that has gone.
    virtual bool updateValue(std::span<const std::uint8_t> value, const std::string& characteristic,
                             const Central& central) = 0;
};

} // namespace rede
