/*
 * Supplies a service, an advertisement and a delegate for driving a peripheral manager without the
 * controller. Each callback first goes through note() and is stored, then may call back into the
 * manager: a powered-on state leads to addService, its success to startAdvertising. The test has
 * to set manager for that; while it is null, callbacks are recorded and no default answer is
 * given.
 */
#pragma once

#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rede::test {

// The service and advertisement the controller registers.
inline ServiceDefinition redeService() {
    // The characteristics follow allAttributes, so an attribute added there turns up here by
    // itself.
    ServiceDefinition service{std::string(RedeBluetooth::serviceUUID), true, {}};
    const auto security = RedeGATTSecurity::unencrypted();
    for (auto attribute : RedeGATTSecurity::allAttributes)
        service.characteristics.push_back({std::string(RedeGATTSecurity::uuid(attribute)),
                                           security.properties(attribute), security.permissions(attribute)});
    return service;
}

inline AdvertisementData redeAdvertisement() {
    return {{std::string(RedeBluetooth::serviceUUID)}, std::string(RedeBluetooth::localName)};
}

// A delegate that writes down every callback and, unless told otherwise,
// follows the manager as the controller does: it registers the service at
// each powered-on state, advertises once the service is in place, and
// answers every request with success.
class RecordingDelegate final : public PeripheralManagerDelegate {
public:
    struct Subscription {
        Central central;
        std::string characteristic;
        bool subscribed;
    };

    // Not owned: it has to outlive the callbacks or be reset to null.
    PeripheralManager* manager = nullptr;
    bool registersService = true;
    // Called instead of the default answer.
    std::function<void(const ReadRequest&)> onRead;
    // Called once for each request of a batch. The default answer is then skipped, so the handler
    // has to respond if one is wanted.
    std::function<void(const WriteRequest&)> onWrite;
    // Set while the test is inside a call into the manager: a callback then
    // would be re-entrant.
    bool insideManager = false;
    // Stays true once set; a test that wants to check again resets it.
    bool reentered = false;

    std::vector<PeripheralState> states;
    // An empty optional stands for success, otherwise it holds the error text.
    std::vector<std::optional<std::string>> servicesAdded;
    std::vector<std::optional<std::string>> advertisingStarted;
    // Subscribes and unsubscribes share one list, so their order can be checked.
    std::vector<Subscription> subscriptions;
    std::vector<Central> disconnects;
    std::vector<ReadRequest> reads;
    std::vector<WriteRequest> writes;
    int ready = 0;
    int callbacks = 0;

    void peripheralManagerDidUpdateState(PeripheralState state) override {
        note();
        states.push_back(state);
        if (state == PeripheralState::poweredOn && registersService && manager) {
            // A powered-on state can come more than once; clearing first keeps an earlier
            // registration from staying beside the new one.
            manager->removeAllServices();
            manager->addService(redeService());
        }
    }
    void peripheralManagerDidAddService(const std::optional<std::string>& error) override {
        note();
        servicesAdded.push_back(error);
        if (!error && registersService && manager) manager->startAdvertising(redeAdvertisement());
    }
    void peripheralManagerDidStartAdvertising(const std::optional<std::string>& error) override {
        note();
        advertisingStarted.push_back(error);
    }
    void peripheralManagerDidSubscribe(const Central& central, const std::string& characteristic) override {
        note();
        subscriptions.push_back({central, characteristic, true});
    }
    void peripheralManagerDidUnsubscribe(const Central& central, const std::string& characteristic) override {
        note();
        subscriptions.push_back({central, characteristic, false});
    }
    void peripheralManagerDidReceiveRead(const ReadRequest& request) override {
        note();
        // Stored before onRead runs, so the handler finds the request at reads.back().
        reads.push_back(request);
        if (onRead)
            onRead(request);
        else if (manager) {
            const std::vector<std::uint8_t> value{'i', 'n', 'f', 'o'};
            manager->respond(request, ATTResult::success, value);
        }
    }
    void peripheralManagerDidReceiveWrites(const std::vector<WriteRequest>& requests) override {
        note();
        // A batch of three adds three entries to writes but one to callbacks, and is answered
        // request by request.
        for (const auto& request : requests) {
            writes.push_back(request);
            if (onWrite)
                onWrite(request);
            else if (manager)
                manager->respond(request, ATTResult::success);
        }
    }
    void peripheralManagerDidDisconnect(const Central& central) override {
        note();
        disconnects.push_back(central);
    }
    void peripheralManagerIsReadyToUpdateSubscribers() override {
        note();
        ++ready;
    }

private:
    void note() {
        ++callbacks;
        if (insideManager) reentered = true;
    }
};

} // namespace rede::test
