/*
 * Turns the Bluetooth stack's callbacks into registration, advertising, subscriptions and status
 * texts. Registration needs both power and an identity, which arrive in either order: stateChanged
 * remembers the state, and identityReady replays it. From there addService leads to serviceAdded
 * and on to startAdvertising. Pairing and session steps are raised as events.
 */
#include "mac/peripheral/peripheral_service.hpp"

#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "mac/peripheral/peripheral_log.hpp"
#include "mac/peripheral/status_text.hpp"

#include <stdexcept>

namespace rede {

namespace {

// The characteristics and their access bits come from the security table, so a change there
// reaches the registered service without an edit here.
ServiceDefinition serviceDefinition() {
    const RedeGATTSecurity security = RedeGATTSecurity::unencrypted();
    ServiceDefinition service{std::string(RedeBluetooth::serviceUUID), true, {}};
    for (RedeGATTSecurity::Attribute attribute : RedeGATTSecurity::allAttributes) {
        service.characteristics.push_back(CharacteristicDefinition{std::string(RedeGATTSecurity::uuid(attribute)),
                                                                   security.properties(attribute),
                                                                   security.permissions(attribute)});
    }
    return service;
}

} // namespace

PeripheralService::PeripheralService(Context context, Events events) : context_(context), events_(std::move(events)) {
    if (!events_.identityLoading || !events_.hasIdentity || !events_.registering || !events_.endSession ||
        !events_.seen || !events_.pairingSubscribed || !events_.left)
        throw std::invalid_argument("PeripheralService needs every event routed");
}

// For example, power on while the keychain is loading stores poweredOn and shows the keychain
// wait; identityReady later calls this again with the same state, and the service is registered.
void PeripheralService::stateChanged(PeripheralState state) {
    context_.diagnostics.debug(peripheralLog) << "Bluetooth state" << int(state) << "identity" << events_.hasIdentity();
    reported_ = state;
    if (state == PeripheralState::poweredOn && events_.hasIdentity()) {
        // Raised before the old services are removed, so the listener knows of the gap before it
        // opens. The removal keeps a repeated power-on from adding the service twice.
        events_.registering();
        context_.manager.removeAllServices();
        context_.manager.addService(serviceDefinition());
        return;
    }
    events_.endSession();
    context_.session.clearSubscriptions();
    // The identity is checked before the radio: while it is loading or missing, its text wins even
    // if Bluetooth is off too.
    if (events_.identityLoading()) {
        context_.properties.setStatus(StatusText::waitingForKeychain);
    } else if (!events_.hasIdentity()) {
        context_.properties.setStatus(StatusText::identityUnavailable);
    } else if (state == PeripheralState::unauthorized) {
        context_.properties.setStatus(StatusText::bluetoothNotAllowed);
    } else {
        context_.properties.setStatus(StatusText::bluetoothUnavailable);
    }
}

void PeripheralService::identityReady() {
    // Without an identity the keychain's failure stays on the status line.
    if (!events_.hasIdentity()) return;
    // With no state reported yet there is nothing to replay, and the stack's first report will
    // register the service.
    if (reported_) {
        stateChanged(*reported_);
    } else {
        context_.properties.setStatus(StatusText::startingBluetooth);
    }
}

void PeripheralService::serviceAdded(const std::optional<std::string>& error) {
    if (error) {
        context_.properties.setStatus(StatusFailure::serviceRegistration, *error);
        return;
    }
    startAdvertising();
}

// The conditions are checked again here, since the state may have changed between addService and
// its callback. If one fails, the status line is left as it is.
void PeripheralService::startAdvertising() {
    if (!context_.properties.enabled() || context_.manager.state() != PeripheralState::poweredOn ||
        !events_.hasIdentity())
        return;
    context_.manager.startAdvertising(
        AdvertisementData{{std::string(RedeBluetooth::serviceUUID)}, std::string(RedeBluetooth::localName)});
    // Set without waiting for the stack's answer; advertisingStarted replaces it if that answer is
    // an error.
    context_.properties.setStatus(StatusText::waitingForPhone);
}

void PeripheralService::advertisingStarted(const std::optional<std::string>& error) {
    if (error) context_.properties.setStatus(StatusFailure::advertising, *error);
}

void PeripheralService::subscribed(const Central& central, const std::string& characteristic) {
    context_.diagnostics.debug(peripheralLog) << "subscribed" << central.identifier << characteristic;
    // Raised for any characteristic and before the subscription is recorded, so the listener has
    // the central's current details first.
    events_.seen(central);
    if (characteristic == RedeBluetooth::taskStreamUUID) {
        context_.session.subscribe(central.identifier);
    } else if (characteristic == RedeBluetooth::pairingUUID) {
        events_.pairingSubscribed(central);
    }
}

void PeripheralService::unsubscribed(const Central& central, const std::string& characteristic) {
    context_.diagnostics.debug(peripheralLog) << "unsubscribed" << central.identifier << characteristic;
    // Whatever is not the task stream is handled as pairing from here on.
    const bool stream = characteristic == RedeBluetooth::taskStreamUUID;
    if (stream) context_.session.unsubscribe(central.identifier);
    // Its frames would only wait at the head of the queue for a phone that no
    // longer listens.
    context_.queue.drop(stream ? RedeBluetooth::taskStreamUUID : RedeBluetooth::pairingUUID, central.identifier);
    // The second argument is true for pairing. Leaving the pairing characteristic does not end a
    // session; only the session's own phone leaving the stream does.
    events_.left(central, !stream);
    if (stream && context_.session.isCentral(central.identifier)) {
        events_.endSession();
        context_.properties.setStatus(StatusText::disconnected);
    }
}

void PeripheralService::disconnected(const Central& central) {
    // For a phone that wrote without subscribing (or whose unsubscriptions never came).
    unsubscribed(central, std::string(RedeBluetooth::taskStreamUUID));
    // The stream goes first, so the session ends before pairing is cleaned up. After ordinary
    // unsubscriptions both calls run a second time, and the session check then decides whether
    // anything is left to end.
    unsubscribed(central, std::string(RedeBluetooth::pairingUUID));
}

} // namespace rede
