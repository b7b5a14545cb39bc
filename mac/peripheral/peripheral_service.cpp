#include "mac/peripheral/peripheral_service.hpp"

#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "mac/peripheral/peripheral_log.hpp"
#include "mac/peripheral/status_text.hpp"

namespace rede {

namespace {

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

void PeripheralService::stateChanged(PeripheralState state) {
    context_.diagnostics.debug(peripheralLog)
        << "Bluetooth state" << int(state) << "identity" << context_.pairing.hasResponder();
    reported_ = state;
    if (state == PeripheralState::poweredOn && context_.pairing.hasResponder()) {
        context_.pairing.setServiceRegistered(true);
        context_.manager.removeAllServices();
        context_.manager.addService(serviceDefinition());
        return;
    }
    context_.publisher.endSession(false);
    context_.session.clearSubscriptions();
    if (context_.pairing.loading()) {
        context_.properties.setStatus(StatusText::waitingForKeychain);
    } else if (!context_.pairing.hasResponder()) {
        context_.properties.setStatus(StatusText::identityUnavailable);
    } else if (state == PeripheralState::unauthorized) {
        context_.properties.setStatus(StatusText::bluetoothNotAllowed);
    } else {
        context_.properties.setStatus(StatusText::bluetoothUnavailable);
    }
}

void PeripheralService::identityReady() {
    // Without an identity the keychain's failure stays on the status line.
    if (!context_.pairing.hasResponder()) return;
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

void PeripheralService::startAdvertising() {
    if (!context_.properties.enabled() || context_.manager.state() != PeripheralState::poweredOn ||
        !context_.pairing.hasResponder())
        return;
    context_.manager.startAdvertising(
        AdvertisementData{{std::string(RedeBluetooth::serviceUUID)}, std::string(RedeBluetooth::localName)});
    context_.properties.setStatus(StatusText::waitingForPhone);
}

void PeripheralService::advertisingStarted(const std::optional<std::string>& error) {
    if (error) context_.properties.setStatus(StatusFailure::advertising, *error);
}

void PeripheralService::subscribed(const Central& central, const std::string& characteristic) {
    context_.diagnostics.debug(peripheralLog) << "subscribed" << central.identifier << characteristic;
    context_.requests.refresh(central);
    if (characteristic == RedeBluetooth::taskStreamUUID) {
        context_.session.subscribe(central.identifier);
    } else if (characteristic == RedeBluetooth::pairingUUID) {
        context_.pairing.subscribed(central);
    }
}

void PeripheralService::unsubscribed(const Central& central, const std::string& characteristic) {
    context_.diagnostics.debug(peripheralLog) << "unsubscribed" << central.identifier << characteristic;
    const bool stream = characteristic == RedeBluetooth::taskStreamUUID;
    if (stream) context_.session.unsubscribe(central.identifier);
    // Its frames would only wait at the head of the queue for a phone that no
    // longer listens.
    context_.queue.drop(stream ? RedeBluetooth::taskStreamUUID : RedeBluetooth::pairingUUID, central.identifier);
    context_.requests.forget(central);
    context_.pairing.unsubscribed(central, !stream);
    if (stream && context_.session.isCentral(central.identifier)) {
        context_.publisher.endSession(false);
        context_.properties.setStatus(StatusText::disconnected);
    }
}

void PeripheralService::disconnected(const Central& central) {
    // For a phone that wrote without subscribing (or whose unsubscriptions never came).
    unsubscribed(central, std::string(RedeBluetooth::taskStreamUUID));
    unsubscribed(central, std::string(RedeBluetooth::pairingUUID));
}

} // namespace rede
