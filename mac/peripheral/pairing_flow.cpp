/*
 * Carries pairing between the phones, the responder, the keychain and the session. setUp loads the
 * peers and the identity on the worker, and loaded then makes the responder. A phone's message
 * goes through receive to the responder, which may call trust on the way; trust only leaves a list
 * in trusting_, and deliver has it stored before applyResult starts the session and sends the
 * reply. The published list changes only after a write succeeded, and the responder's trusted keys
 * are brought in line with it. writingPeers_ keeps a second write from starting before the first
 * has ended.
 */
#include "mac/peripheral/pairing_flow.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "kit/model/protocol_error.hpp"
#include "mac/peripheral/error_text.hpp"
#include "mac/peripheral/status_text.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace rede {

namespace {

// The responder knows phones by public key alone; names and dates stay behind, and equal keys
// collapse into one.
std::set<crypto::Bytes> keysOf(const std::vector<TrustedPeer>& peers) {
    std::set<crypto::Bytes> keys;
    for (const TrustedPeer& peer : peers) keys.insert(peer.publicKey);
    return keys;
}

} // namespace

// An empty std::function would throw only when called, in the middle of a handshake, so a missing
// route is refused at construction.
PairingFlow::PairingFlow(Context context, Events events) : context_(std::move(context)), events_(std::move(events)) {
    if (!events_.ready || !events_.endSession || !events_.sendError)
        throw std::invalid_argument("PairingFlow needs every event routed");
}

// Filled by the worker and read by the completion. The peers may be present without an identity,
// when the first keychain call worked and the second threw; error then holds the text.
struct PairingFlow::Loaded {
    std::optional<std::vector<TrustedPeer>> peers;
    std::optional<crypto::Curve25519PrivateKey> identity;
    std::string error;
};

// The work holds shared pointers to the keychain store and the outcome, not to the flow, so it can
// finish after the flow is gone; the completion looks the flow up through the weak pointer first.
void PairingFlow::setUp() {
    keychain_ = std::make_shared<const KeychainStore>(std::string(keychainService), context_.secrets, context_.random);
    loading_ = true;
    auto outcome = std::make_shared<Loaded>();
    context_.worker.run(
        [keychain = keychain_, outcome] {
            try {
                outcome->peers = keychain->peers();
                outcome->identity.emplace(keychain->identity());
            } catch (const std::exception& error) {
                outcome->error = errorText(error);
            }
        },
        [weak = weak_.weak(), outcome] {
            if (PairingFlow* self = weak.get()) self->loaded(*outcome);
        });
    // If the completion already ran inside run, loaded has cleared loading_ and may have set a
    // failure status, which this must not overwrite.
    if (loading_) context_.properties.setStatus(StatusText::waitingForKeychain);
}

void PairingFlow::loaded(Loaded& outcome) {
    loading_ = false;
    // Published before the responder is made, because its trusted keys are read back from the
    // properties. Peers that were read are shown even when the identity failed.
    if (outcome.peers) context_.properties.setPeers(std::move(*outcome.peers));
    if (outcome.identity) {
        responder_ = std::make_unique<PairingResponder>(std::move(*outcome.identity),
                                                        keysOf(context_.properties.peers()), context_.random);
        // The responder calls back from inside our own calls and dies with us.
        responder_->setOnTrust([this](const crypto::Bytes& key, const std::string& name) { trust(key, name); });
    } else {
        context_.properties.setStatus(StatusFailure::keychain, outcome.error);
    }
    // Raised last and in both cases, so the listener finds loading() false and hasResponder()
    // settled.
    events_.ready();
}

// Built anew on each call, because the status flags depend on the session and on the uptime.
// receive uses it too, so the handshake sees the flags of that moment.
crypto::Bytes PairingFlow::infoValue() const {
    if (!responder_) throw ProtocolError(ProtocolError::encryptionRequired);
    const PeerInfo::KeyID keyID = PeerInfo::keyIDFor(responder_->publicKey());
    const std::uint8_t status = responder_->statusFlags(context_.session.active(), context_.clock.uptime());
    return PeerInfo(keyID, PeerInfo::macCapabilities, status).bytes();
}

// The responder returns an invitation only when there is one to show; without one, the url stays
// empty and any earlier invitation is cleared. The host name is added here, as the responder is
// not given it when the window opens.
void PairingFlow::open(bool comparison) {
    if (!responder_) return;
    std::optional<PairingInvitation> opened =
        responder_->openWindow(comparison ? PairingMode::sas : PairingMode::qr, context_.clock.uptime());
    std::optional<std::string> url;
    if (opened) {
        const PairingInvitation named{opened->macKey, opened->secret, context_.hostName.nameOrDefault()};
        url = named.url();
    }
    context_.properties.setInvitation(std::move(url));
    context_.properties.setComparisonCode(std::nullopt);
    // A phone that sent sas1 in an earlier window no longer counts; it must send sas1 again before
    // confirm or sas3 will accept it.
    pairingCentral_.reset();
    context_.properties.setStatus(comparison ? StatusText::awaitingComparison : StatusText::scanToPair);
}

void PairingFlow::cancel() {
    if (responder_) responder_->closeWindow();
    context_.properties.setInvitation(std::nullopt);
    context_.properties.setComparisonCode(std::nullopt);
    pairingCentral_.reset();
}

void PairingFlow::confirm(bool accepted) {
    if (!responder_ || !pairingCentral_) return;
    // A copy, because the calls below may reset or replace pairingCentral_ while the reply still
    // needs its address.
    const Central central = *pairingCentral_;
    trusting_.reset();
    try {
        std::optional<PairingResult> result =
            responder_->confirm(accepted, context_.hostName.nameOrDefault(), context_.clock.uptime());
        if (result) deliver(*result, central, true);
    } catch (...) {
        // Covers what fails before this call returns. A keychain failure reported later takes the
        // same steps in trustStored, which is why deliver is told that the user answered.
        sendFailure(std::current_exception(), central);
        context_.properties.setComparisonCode(std::nullopt);
        context_.properties.setStatus(StatusText::comparisonFailed);
    }
}

// Checks who sent the message before the responder sees it. The sas1 sender becomes the
// comparison's phone, sas3 must come from that phone, and so must an hs1 in comparison mode. The
// responder judges the rest.
void PairingFlow::receive(const crypto::Bytes& bytes, const Central& central) {
    const PairingMessage message = PairingMessage::decode(bytes);
    const bool fromPairingCentral = isPairingCentral(central.identifier);
    switch (message.kind) {
    case PairingMessage::Kind::sas1:
        pairingCentral_ = central;
        break;
    case PairingMessage::Kind::sas3:
        if (!fromPairingCentral) throw PairingFailure(PairingFailure::malformed);
        break;
    case PairingMessage::Kind::hs1:
        // The session's own phone starts over.
        if (context_.session.isCentral(central.identifier)) events_.endSession(false);
        // The first body byte names the mode. An empty body passes this check and is left to the
        // responder.
        if (!message.body.empty() && message.body[0] == rawValue(PairingMode::sas) && !fromPairingCentral)
            throw PairingFailure(PairingFailure::malformed);
        break;
    default:
        break;
    }
    // No reply goes out without a responder; infoValue below would throw.
    if (!responder_) {
        context_.properties.setComparisonCode(std::nullopt);
        return;
    }
    const PeerInfo info(infoValue());
    // Clears a list left by an earlier call that threw after trust had run, so deliver cannot
    // store a phone this message did not approve.
    trusting_.reset();
    std::optional<PairingResult> result = responder_->handle(
        message.kind, message.body, info, context_.hostName.nameOrDefault(), context_.clock.uptime());
    if (result) deliver(*result, central, false);
    // Read after the handling, so the code appears when the responder has one and disappears when
    // it has none.
    context_.properties.setComparisonCode(responder_->code());
}

// Without a list to store, the reply goes out at once. With one, the result and the central are
// copied into the completion, since the caller's references will be gone by then. The answered
// flag is true only when the user's confirm led here.
void PairingFlow::deliver(const PairingResult& result, const Central& central, bool answered) {
    if (!trusting_) {
        applyResult(result, central);
        return;
    }
    std::vector<TrustedPeer> list = std::move(*trusting_);
    trusting_.reset();
    // The phone waits for its hs2 until the list is stored: a phone the
    // keychain could not keep gets no session.
    savePeers(list, [list, result = std::make_shared<const PairingResult>(result), central,
                     answered](PairingFlow& self, std::exception_ptr failure) {
        self.trustStored(list, *result, central, answered, failure);
    });
}

void PairingFlow::trustStored(const std::vector<TrustedPeer>& list, const PairingResult& result, const Central& central,
                              bool answered, std::exception_ptr failure) {
    if (!failure) {
        // Published only after the keychain has it, and before the session starts, so the
        // session's phone is already in the list.
        context_.properties.setPeers(list);
        try {
            applyResult(result, central);
        } catch (...) {
            // A reply or session that fails after the write joins the path below, so the phone is
            // told; the stored trust remains.
            failure = std::current_exception();
        }
    } else if (responder_) {
        // It trusted the phone as its callback returned.
        responder_->setTrusted(keysOf(context_.properties.peers()));
    }
    if (failure) {
        sendFailure(failure, central);
        // A failed answer of the user is shown on the Mac. A failure during a phone's own message
        // is told to the phone only.
        if (answered) {
            context_.properties.setComparisonCode(std::nullopt);
            context_.properties.setStatus(StatusText::comparisonFailed);
        }
    }
}

// The exception is carried from the worker to the completion as a pointer, null on success.
// Callers check writingPeers_ before they get here; this method does not.
void PairingFlow::savePeers(std::vector<TrustedPeer> list,
                            std::function<void(PairingFlow&, std::exception_ptr)> stored) {
    writingPeers_ = true;
    auto failure = std::make_shared<std::exception_ptr>();
    context_.worker.run(
        [keychain = keychain_, list = std::move(list), failure] {
            try {
                keychain->savePeers(list);
            } catch (...) {
                *failure = std::current_exception();
            }
        },
        [weak = weak_.weak(), failure, stored = std::move(stored)] {
            PairingFlow* self = weak.get();
            if (!self) return;
            // Cleared before the callback, and the waiting removals run after it, so they start
            // from the list the callback has just published and can begin a write of their own.
            self->writingPeers_ = false;
            stored(*self, *failure);
            self->runWaitingRemovals();
        });
}

// With keys the handshake is complete and a session begins; without them only the reply is sent.
// The old session ends first, and the new one is in place before the reply that lets the phone use
// it. The phone has the hello budget, counted from now, to say hello.
void PairingFlow::applyResult(const PairingResult& result, const Central& central) {
    if (result.keys) {
        events_.endSession(false);
        context_.session.start(central, result.peer,
                               std::make_unique<ChaChaSessionCipher>(result.keys->makeCipher(LinkSide::mac)),
                               context_.clock.uptime() + RedeGATTSecurity::Budgets::standard().hello);
        context_.properties.setInvitation(std::nullopt);
        context_.properties.setComparisonCode(std::nullopt);
        context_.properties.setStatus(StatusText::awaitingHello);
    }
    send(result.message, central);
}

// Drops the message while the service is not registered. A central without an entry starts at id
// 0.
void PairingFlow::send(const PairingMessage& message, const Central& central) {
    if (!serviceRegistered_) return;
    const crypto::Bytes bytes = message.encoded();
    auto entry = pairingIDs_.find(central.identifier);
    const std::uint8_t id = entry == pairingIDs_.end() ? 0 : entry->second;
    std::vector<crypto::Bytes> frames =
        Chunker::split(bytes, FrameFlags::none, id, static_cast<std::int64_t>(central.maximumUpdateValueLength));
    // Stored after the split, so a split that throws uses up no id. The id is one byte and wraps:
    // after 255 comes 0.
    pairingIDs_.insert_or_assign(central.identifier, static_cast<std::uint8_t>(id + 1));
    context_.queue.send(std::move(frames), RedeBluetooth::pairingUUID, central);
}

void PairingFlow::sendFailure(std::exception_ptr error, const Central& central) {
    // The default stands for any exception that is not a PairingFailure, so internal error texts
    // do not reach the phone.
    PairingFailure failure(PairingFailure::malformed);
    try {
        std::rethrow_exception(error);
    } catch (const PairingFailure& thrown) {
        failure = thrown;
    } catch (...) {}
    try {
        send(PairingMessage(failure), central);
    } catch (const std::exception&) {
        // An error about an error is dropped.
    }
}

// Called by the responder in the middle of handle or confirm; throwing here refuses the phone.
// With no peers, key A gives the list [A]. With [A], key A again gives [A] with the new name and
// date, and key B is refused as closed.
void PairingFlow::trust(const crypto::Bytes& publicKey, const std::string& name) {
    const std::vector<TrustedPeer>& peers = context_.properties.peers();
    const auto same = [&](const TrustedPeer& peer) { return peer.publicKey == publicKey; };
    // A list still being written may be about to change.
    if (writingPeers_) throw PairingFailure(PairingFailure::closed);
    if (!peers.empty() && std::ranges::none_of(peers, same)) throw PairingFailure(PairingFailure::closed);
    std::vector<TrustedPeer> list;
    list.reserve(peers.size() + 1);
    for (const TrustedPeer& peer : peers) {
        if (!same(peer)) list.push_back(peer);
    }
    // Uses the calendar time, as the entry is kept across runs; the windows and deadlines use the
    // uptime.
    list.push_back(TrustedPeer{publicKey, name, context_.clock.now(), std::nullopt});
    trusting_ = std::move(list);
}

// Ignored while loading, when the published list is not yet the keychain's. The peer stays in the
// published list and any session goes on until the write succeeds.
void PairingFlow::removePeer(const TrustedPeer& peer) {
    if (loading_) return;
    // A copy, as the caller's peer may be an element of the list that is replaced later.
    const crypto::Bytes key = peer.publicKey;
    if (writingPeers_) {
        waitingRemovals_.push_back(key);
        return;
    }
    std::vector<TrustedPeer> list;
    for (const TrustedPeer& trusted : context_.properties.peers()) {
        if (trusted.publicKey != key) list.push_back(trusted);
    }
    savePeers(list,
              [key, list](PairingFlow& self, std::exception_ptr failure) { self.removalStored(key, list, failure); });
}

void PairingFlow::removalStored(const crypto::Bytes& key, std::vector<TrustedPeer> list, std::exception_ptr failure) {
    // Nothing else has changed yet, so a failed removal leaves the phone trusted and its session
    // running.
    if (failure) {
        context_.properties.setStatus(StatusFailure::removal, errorText(failure));
        return;
    }
    if (context_.session.phoneKey() == key) {
        // The order matters: queued task frames go first, then the error is queued, then the
        // session ends with its pending frames kept, so the error can still reach the phone.
        context_.queue.drop(RedeBluetooth::taskStreamUUID, std::nullopt);
        events_.sendError("NOT_PAIRED", "已在 Mac 上移除", std::nullopt);
        events_.endSession(true);
    }
    // Taken before the list is moved into the properties.
    std::set<crypto::Bytes> trusted = keysOf(list);
    context_.properties.setPeers(std::move(list));
    if (responder_) responder_->setTrusted(std::move(trusted));
}

// Stops as soon as a removal starts a write, whose completion calls this again. With [A, A]
// waiting, the first A is written out; the second then finds no such peer and is skipped, unless
// the first write failed, when it tries again.
void PairingFlow::runWaitingRemovals() {
    while (!writingPeers_ && !waitingRemovals_.empty()) {
        const crypto::Bytes key = std::move(waitingRemovals_.front());
        waitingRemovals_.erase(waitingRemovals_.begin());
        // Asked twice, removed once.
        const std::vector<TrustedPeer>& peers = context_.properties.peers();
        if (std::ranges::none_of(peers, [&](const TrustedPeer& peer) { return peer.publicKey == key; })) continue;
        removePeer(TrustedPeer{key, {}, Date{}, std::nullopt});
    }
}

void PairingFlow::removeSessionPhone() {
    const std::optional<crypto::Bytes>& phone = context_.session.phoneKey();
    if (!phone) return;
    const std::vector<TrustedPeer>& peers = context_.properties.peers();
    auto peer = std::ranges::find_if(peers, [&](const TrustedPeer& p) { return p.publicKey == *phone; });
    // Passes a copy, so the argument does not point into the published list.
    if (peer != peers.end()) removePeer(TrustedPeer(*peer));
}

void PairingFlow::expire() {
    if (!responder_) {
        context_.properties.setInvitation(std::nullopt);
        return;
    }
    if (std::optional<PairingFailure> failure = responder_->expire(context_.clock.uptime())) {
        if (pairingCentral_) {
            try {
                send(PairingMessage(*failure), *pairingCentral_);
            } catch (const std::exception&) {
                // The phone finds the window closed on its next message.
            }
        }
        context_.properties.setComparisonCode(std::nullopt);
        context_.properties.setInvitation(std::nullopt);
    }
    // A window can also have closed without a failure to report, and its invitation must not stay
    // on show.
    if (!responder_->windowMode()) context_.properties.setInvitation(std::nullopt);
}

void PairingFlow::unsubscribed(const Central& central, bool pairing) {
    pairingIDs_.erase(central.identifier);
    // Only the comparison's phone leaving the pairing characteristic ends the window; another
    // phone, or the same one leaving the task stream, does not.
    if (pairing && isPairingCentral(central.identifier)) {
        pairingCentral_.reset();
        if (responder_) responder_->closeWindow();
        context_.properties.setComparisonCode(std::nullopt);
    }
}

} // namespace rede
