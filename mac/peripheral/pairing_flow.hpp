#pragma once

#include "kit/link/keychain_store.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/pairing_responder.hpp"
#include "kit/link/secret_store.hpp"
#include "kit/link/trusted_peer.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/weak_ptr_factory.hpp"
#include "mac/peripheral/frame_queue.hpp"
#include "mac/peripheral/host_name.hpp"
#include "mac/peripheral/keychain_worker.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/phone_session.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// The controller's side of pairing around the responder, which decides every
// pairing question: the user's actions, the replies to the phones as
// indications, the start of a session when a handshake completes, and the
// trusted phone kept in the keychain. The Mac trusts one phone at a time.
// The keychain's calls run on the worker; the flow waits for them without
// holding up the main thread. What the session's publisher must do it raises
// as events; the controller routes them.
class PairingFlow {
public:
    static constexpr std::string_view keychainService = "ved.iver.uva.pairing.v1";

    struct Context {
        ObservedProperties& properties;
        PhoneSession& session;
        FrameQueue& queue;
        const Clock& clock;
        const HostName& hostName;
        SecretStore& secrets;
        crypto::Random& random;
        KeychainWorker& worker;
    };

    // Every one is required.
    struct Events {
        // The keychain answered, with or without an identity.
        std::function<void()> ready;
        // The session gives way: to a new handshake (frames dropped) or, kept
        // frames, with its phone removed.
        std::function<void(bool keepPending)> endSession;
        // An error message to the session's phone, best effort.
        std::function<void(std::string code, std::string msg, std::optional<std::string> ref)> sendError;
    };

    PairingFlow(Context context, Events events);

    // Reads the trusted phones and the identity from the keychain and makes
    // the responder; a keychain failure ends in the status line and leaves
    // pairing off for this run. Until the keychain answers, the status says
    // so and the pairing actions do nothing; `ready` is raised once it answered.
    void setUp();
    bool loading() const { return loading_; }
    bool hasResponder() const { return responder_ != nullptr; }
    // The 13-byte info value; ProtocolError::encryptionRequired without a responder.
    crypto::Bytes infoValue() const;

    // The user's actions.
    void open(bool comparison);
    void cancel();
    void confirm(bool accepted);
    // Only the public key is used.
    void removePeer(const TrustedPeer& peer);
    // The session's phone asked to be forgotten.
    void removeSessionPhone();

    // A whole pairing message from a central; throws what the phone must be told.
    void receive(const crypto::Bytes& bytes, const Central& central);
    // Tells the central the failure (malformed unless a PairingFailure); never throws.
    void sendFailure(std::exception_ptr error, const Central& central);

    // The pairing window and comparison ran out of time: the tick's step.
    void expire();

    // Following the service: replies go out only once it is registered.
    void setServiceRegistered(bool registered) { serviceRegistered_ = registered; }
    void subscribed(const Central& central) { pairingIDs_.insert_or_assign(central.identifier, std::uint8_t{0}); }
    // The central left a characteristic (the pairing one when `pairing`).
    void unsubscribed(const Central& central, bool pairing);
    void refresh(const Central& central) {
        if (isPairingCentral(central.identifier)) pairingCentral_ = central;
    }
    // The phone the numeric comparison runs with.
    bool isPairingCentral(const std::string& identifier) const {
        return pairingCentral_ && pairingCentral_->identifier == identifier;
    }

private:
    struct Loaded;
    void loaded(Loaded& outcome);
    // A result of the responder: with a phone to trust, it goes out once the
    // trusted list is stored.
    void deliver(const PairingResult& result, const Central& central, bool answered);
    void applyResult(const PairingResult& result, const Central& central);
    void send(const PairingMessage& message, const Central& central);
    void trust(const crypto::Bytes& publicKey, const std::string& name);
    void trustStored(const std::vector<TrustedPeer>& list, const PairingResult& result, const Central& central,
                     bool answered, std::exception_ptr failure);
    void removalStored(const crypto::Bytes& key, std::vector<TrustedPeer> list, std::exception_ptr failure);
    // Stores the list on the worker, then runs `stored` with the failure, if any.
    void savePeers(std::vector<TrustedPeer> list, std::function<void(PairingFlow&, std::exception_ptr)> stored);
    void runWaitingRemovals();

    Context context_;
    Events events_;
    std::shared_ptr<const KeychainStore> keychain_;
    std::unique_ptr<PairingResponder> responder_;
    bool loading_ = false;
    // The list a handshake in progress asked to trust, stored once the responder returns.
    std::optional<std::vector<TrustedPeer>> trusting_;
    // One write of the trusted list at a time; removals asked for meanwhile wait.
    bool writingPeers_ = false;
    std::vector<crypto::Bytes> waitingRemovals_;
    // The phone that last sent sas1: the numeric comparison runs with it.
    std::optional<Central> pairingCentral_;
    // The frame id of the next pairing message, per central.
    std::map<std::string, std::uint8_t, std::less<>> pairingIDs_;
    bool serviceRegistered_ = false;
    // The keychain's answers find nothing once the flow is gone.
    WeakPtrFactory<PairingFlow> weak_{this};
};

} // namespace rede
