// The controller's side of pairing: the user's actions, the replies to the
// phone, the start of a session and the list of trusted phones.
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "mac/peripheral/error_text.hpp"

#include <algorithm>

namespace rede {

// Loads the trusted phones and the identity and builds the responder from them. If a standard
// exception is thrown there is no responder, and openPairing() and confirmComparison() then return
// without doing anything.
void MacPeripheral::setUpPairing() {
    keychain_ = std::make_unique<KeychainStore>(std::string(keychainService), services_.secrets, services_.random);
    try {
        // Read before the identity, so the phones stay listed when only the identity fails to
        // load.
        assign(Property::peers, peers_, keychain_->peers());
        crypto::Curve25519PrivateKey identity = keychain_->identity();
        std::set<crypto::Bytes> trusted;
        for (const TrustedPeer& peer : peers_) trusted.insert(peer.publicKey);
        responder_ = std::make_unique<PairingResponder>(std::move(identity), std::move(trusted), services_.random);
        // The callback holds a weak handle, so it does nothing once the controller is gone. What
        // trustPeer() throws passes back through the responder.
        responder_->setOnTrust([weak = std::weak_ptr<MacPeripheral*>(self_)](const crypto::Bytes& key,
                                                                             const std::string& name) {
            if (auto self = weak.lock()) (*self)->trustPeer(key, name);
        });
    } catch (const std::exception& error) {
        responder_.reset();
        setStatus("钥匙串不可用：" + errorText(error));
    }
}

void MacPeripheral::openPairing(bool comparison) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    if (!responder_) return;
    std::optional<PairingInvitation> opened =
        responder_->openWindow(comparison ? PairingMode::sas : PairingMode::qr, services_.clock.uptime());
    std::optional<std::string> url;
    if (opened) {
        // The responder's key and secret are combined with the computer's name for the phone to
        // show. When no invitation is returned, the URL stays empty and the assignment below
        // clears an earlier one.
        const PairingInvitation named{opened->macKey, opened->secret, services_.hostName.nameOrDefault()};
        url = named.url();
    }
    assign(Property::invitation, invitation_, std::move(url));
    assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
    // A phone from an earlier window must not receive the answer of this one, as
    // confirmComparison() replies to pairingCentral_.
    pairingCentral_.reset();
    setStatus(comparison ? "等待 iPhone 数字比对" : "请用 iPhone 扫码 · 5 分钟内有效");
}

void MacPeripheral::cancelPairing() {
    REDE_ASSERT_MAIN_THREAD(thread_);
    if (responder_) responder_->closeWindow();
    assign(Property::invitation, invitation_, std::optional<std::string>());
    assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
    pairingCentral_.reset();
}

void MacPeripheral::confirmComparison(bool accepted) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    if (!responder_ || !pairingCentral_) return;
    // A copy, so that the reply still has its destination if the member is reset during the steps
    // below.
    const Central central = *pairingCentral_;
    try {
        std::optional<PairingResult> result =
            responder_->confirm(accepted, services_.hostName.nameOrDefault(), services_.clock.uptime());
        if (result) applyPairingResult(*result, central);
    } catch (...) {
        // This also covers failures raised while the result is applied, not just those of
        // confirm().
        sendPairingFailure(std::current_exception(), central);
        assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
        setStatus("数字比对已取消或过期");
    }
}

void MacPeripheral::applyPairingResult(const PairingResult& result, const Central& central) {
    if (result.keys) {
        // The previous session is ended before the fields are filled; in the other order its
        // clean-up could hit the new session.
        endSession(false);
        central_ = central;
        currentPhone_ = result.peer;
        cipher_ = std::make_unique<ChaChaSessionCipher>(result.keys->makeCipher(LinkSide::mac));
        handshakeDeadline_ = services_.clock.uptime() + RedeGATTSecurity::Budgets::standard().hello;
        assign(Property::invitation, invitation_, std::optional<std::string>());
        assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
        setStatus("加密连接已建立 · 等待 hello");
    }
    // Sent with or without keys: a result without them leaves the session untouched. With keys,
    // the cipher is in place before the phone can react to the reply.
    sendPairing(result.message, central);
}

void MacPeripheral::sendPairing(const PairingMessage& message, const Central& central) {
    if (!serviceRegistered_) return;
    const crypto::Bytes bytes = message.encoded();
    auto entry = pairingIDs_.find(central.identifier);
    // Each central has its own message counter. The first message gets id 0 and stores 1; after id
    // 255 the cast wraps round to 0.
    const std::uint8_t id = entry == pairingIDs_.end() ? 0 : entry->second;
    std::vector<crypto::Bytes> frames = Chunker::split(bytes, FrameFlags::none, id,
                                                       static_cast<std::int64_t>(central.maximumUpdateValueLength));
    // Advanced only after the split succeeded, so a message that could not be split uses up no id.
    pairingIDs_.insert_or_assign(central.identifier, static_cast<std::uint8_t>(id + 1));
    for (crypto::Bytes& frame : frames)
        pending_.push_back(Pending{std::move(frame), std::string(RedeBluetooth::pairingUUID), central});
    flushPending();
}

void MacPeripheral::sendPairingFailure(std::exception_ptr error, const Central& central) {
    // The answer for any error that is not a PairingFailure.
    PairingFailure failure(PairingFailure::malformed);
    try {
        // The pointer must not be null, as rethrow_exception() requires a real exception.
        std::rethrow_exception(error);
    } catch (const PairingFailure& thrown) {
        failure = thrown;
    } catch (...) {
    }
    try {
        sendPairing(PairingMessage(failure), central);
    } catch (const std::exception&) {
        // An error about an error is dropped.
    }
}

void MacPeripheral::trustPeer(const crypto::Bytes& publicKey, const std::string& name) {
    const auto same = [&](const TrustedPeer& peer) { return peer.publicKey == publicKey; };
    // One phone at a time: with A on the list, A may pair again, while B is refused with `closed`.
    if (!peers_.empty() && std::ranges::none_of(peers_, same)) throw PairingFailure(PairingFailure::closed);
    std::vector<TrustedPeer> list;
    list.reserve(peers_.size() + 1);
    for (const TrustedPeer& peer : peers_) {
        if (!same(peer)) list.push_back(peer);
    }
    list.push_back(TrustedPeer{publicKey, name, services_.clock.now(), std::nullopt});
    // Saved before the property changes, so a failed save leaves the list in memory as it was.
    keychain_->savePeers(list);
    assign(Property::peers, peers_, std::move(list));
}

void MacPeripheral::removePeer(const TrustedPeer& peer) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    // Copied because `peer` may refer to an element of peers_, which is replaced below.
    const crypto::Bytes key = peer.publicKey;
    std::vector<TrustedPeer> list;
    for (const TrustedPeer& trusted : peers_) {
        if (trusted.publicKey != key) list.push_back(trusted);
    }
    try {
        // If saving fails, the list, the session and the responder all remain unchanged.
        keychain_->savePeers(list);
    } catch (const std::exception& error) {
        setStatus("移除失败：" + errorText(error));
        return;
    }
    if (currentPhone_ && *currentPhone_ == key) {
        // Waiting task frames go first, so that they do not delay the error. The error is sent
        // while the session still exists, and the session is ended last.
        dropPending(RedeBluetooth::taskStreamUUID, std::nullopt);
        sendError("NOT_PAIRED", "已在 Mac 上移除", std::nullopt);
        endSession(true);
    }
    std::set<crypto::Bytes> trusted;
    for (const TrustedPeer& kept : list) trusted.insert(kept.publicKey);
    assign(Property::peers, peers_, std::move(list));
    // Without this the responder would keep accepting the removed key as trusted.
    if (responder_) responder_->setTrusted(std::move(trusted));
}

} // namespace rede
