// Following the peripheral manager: the service, advertising, subscriptions
// and the info value.
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/link/peer_info.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "kit/model/protocol_error.hpp"
#include "mac/peripheral/peripheral_log.hpp"

namespace rede {

namespace {

// Registers the service, advertises it and keeps track of which phones listen. The steps are
// chained through the manager's callbacks: powered on leads to adding the service, its
// confirmation leads to advertising, and a subscription to the task stream puts a central into
// subscribed_, which send requires. Unsubscribing or disconnecting undoes this for that central
// and ends the session if it was the session's phone. infoValue builds the bytes for reads and for
// the pairing handshake.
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

void MacPeripheral::peripheralManagerDidUpdateState(PeripheralState state) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    qCDebug(peripheralLog) << "Bluetooth state" << int(state) << "identity" << bool(responder_);
    // The service is registered only with an identity at hand. Older services are removed first,
    // because this state can be reported more than once and would otherwise add the service again.
    if (state == PeripheralState::poweredOn && responder_) {
        serviceRegistered_ = true;
        manager_->removeAllServices();
        manager_->addService(serviceDefinition());
        return;
    }
    // Every other case lands here, including powered on without a responder. Subscriptions do not
    // outlive the radio, so none may remain for send to rely on.
    endSession(false);
    subscribed_.clear();
    // The missing identity is tested first: it blocks the service whatever the radio does, so its
    // message wins over the Bluetooth ones.
    if (!responder_) {
        setStatus("安全身份不可用 · 请检查钥匙串");
    } else if (state == PeripheralState::unauthorized) {
        setStatus("请在系统设置允许蓝牙");
    } else {
        setStatus("蓝牙不可用");
    }
}

void MacPeripheral::peripheralManagerDidAddService(const std::optional<std::string>& error) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    if (error) {
        setStatus("服务注册失败：" + *error);
        return;
    }
    // Advertising waits for this confirmation, so a phone that connects finds the service in
    // place.
    startAdvertising();
}

void MacPeripheral::startAdvertising() {
    // Each condition can be unmet when this is called, and the call then does nothing; powering on
    // later comes back here through peripheralManagerDidAddService.
    if (!enabled_ || !manager_ || manager_->state() != PeripheralState::poweredOn || !responder_) return;
    manager_->startAdvertising(
        AdvertisementData{{std::string(RedeBluetooth::serviceUUID)}, std::string(RedeBluetooth::localName)});
    // Shown without waiting for the outcome; the callback below replaces it if advertising failed.
    setStatus("等待 iPhone 连接");
}

void MacPeripheral::peripheralManagerDidStartAdvertising(const std::optional<std::string>& error) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    if (error) setStatus("广播失败：" + *error);
}

void MacPeripheral::peripheralManagerDidSubscribe(const Central& central, const std::string& characteristic) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    qCDebug(peripheralLog) << "subscribed" << central.identifier.c_str() << characteristic.c_str();
    refreshCentral(central);
    if (characteristic == RedeBluetooth::taskStreamUUID) {
        subscribed_.insert(central.identifier);
    } else if (characteristic == RedeBluetooth::pairingUUID) {
        // Subscribing again sets the number back to 0, even when an entry for this central is
        // still there.
        pairingIDs_.insert_or_assign(central.identifier, std::uint8_t{0});
    }
}

// Anything other than the task stream is treated as the pairing characteristic. For a central that
// holds nothing here the erasures have no effect, so repeated calls do no harm.
void MacPeripheral::peripheralManagerDidUnsubscribe(const Central& central, const std::string& characteristic) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    qCDebug(peripheralLog) << "unsubscribed" << central.identifier.c_str() << characteristic.c_str();
    const bool stream = characteristic == RedeBluetooth::taskStreamUUID;
    if (stream) subscribed_.erase(central.identifier);
    // Its frames would only wait at the head of the queue for a phone that no
    // longer listens.
    dropPending(stream ? RedeBluetooth::taskStreamUUID : RedeBluetooth::pairingUUID, central.identifier);
    // Half-received pairing frames go with either characteristic, which also frees a place under
    // the limit in pairingWrite.
    pairingAssemblers_.erase(central.identifier);
    pairingIDs_.erase(central.identifier);
    // Only the phone that is pairing closes the window by leaving; another one dropping its
    // subscription leaves the window and the code as they are.
    if (!stream && pairingCentral_ && pairingCentral_->identifier == central.identifier) {
        pairingCentral_.reset();
        if (responder_) responder_->closeWindow();
        assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
    }
    // Tied to the task stream alone: a phone may leave the pairing characteristic and keep its
    // session.
    if (stream && central_ && central_->identifier == central.identifier) {
        endSession(false);
        setStatus("连接已断开 · 等待重连");
    }
}

void MacPeripheral::peripheralManagerDidDisconnect(const Central& central) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    // The same as leaving both characteristics, for a phone that wrote
    // without subscribing (or whose unsubscriptions never came).
    peripheralManagerDidUnsubscribe(central, std::string(RedeBluetooth::taskStreamUUID));
    peripheralManagerDidUnsubscribe(central, std::string(RedeBluetooth::pairingUUID));
}

// The other half of flushPending: frames the manager refused are offered again from the head of
// the queue.
void MacPeripheral::peripheralManagerIsReadyToUpdateSubscribers() {
    REDE_ASSERT_MAIN_THREAD(thread_);
    flushPending();
}

crypto::Bytes MacPeripheral::infoValue() {
    if (!responder_) throw ProtocolError(ProtocolError::encryptionRequired);
    const PeerInfo::KeyID keyID = PeerInfo::keyIDFor(responder_->publicKey());
    // Worked out on each call, because the flags depend on the session and on the present time.
    const std::uint8_t status = responder_->statusFlags(sessionActive_, services_.clock.uptime());
    return PeerInfo(keyID, PeerInfo::macCapabilities, status).bytes();
}

} // namespace rede
