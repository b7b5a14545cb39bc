#pragma once

#include "kit/link/noise_handshake_state.hpp"
#include "kit/link/noise_keys.hpp"
#include "kit/platform/crypto.hpp"

#include <functional>
#include <optional>

namespace rede {

// One side of one Noise IK handshake attempt. The phone is always the initiator.
// A call in the wrong role or phase, or with a message too short, throws
// ProtocolError malformed and changes nothing; any later failure kills the
// instance (phase −1) so that it refuses everything from then on.
class NoiseIK {
public:
    // Receives the initiator's ephemeral public key (a pairing proof covers it).
    using PayloadBuilder = std::function<crypto::Bytes(const crypto::Key32& ephemeralPublic)>;

    struct Message1 {
        crypto::Key32 initiatorStatic; // the phone's static public key
        crypto::Bytes payload;
        crypto::Key32 initiatorEphemeral; // the phone's ephemeral public key
    };

    static constexpr int phaseDead = -1;

    // `remoteStatic` is the responder's static public key (the initiator's pinned
    // Mac key, or the responder's own); malformed unless 32 bytes.
    NoiseIK(NoiseRole role, const crypto::Curve25519PrivateKey& identity, crypto::ByteView remoteStatic,
            crypto::ByteView prologue);

    // One attempt, one instance: never duplicated.
    NoiseIK(const NoiseIK&) = delete;
    NoiseIK& operator=(const NoiseIK&) = delete;
    NoiseIK(NoiseIK&&) = default;
    NoiseIK& operator=(NoiseIK&&) = default;

    // Initiator, phase 0.
    crypto::Bytes writeMessage1(crypto::Random& random, const PayloadBuilder& payload);
    crypto::Bytes writeMessage1(const crypto::Curve25519PrivateKey& ephemeral, const PayloadBuilder& payload);
    // Responder, phase 0.
    Message1 readMessage1(crypto::ByteView message);
    // Responder, phase 1.
    crypto::Bytes writeMessage2(crypto::Random& random, crypto::ByteView payload);
    crypto::Bytes writeMessage2(const crypto::Curve25519PrivateKey& ephemeral, crypto::ByteView payload);
    // Initiator, phase 1.
    crypto::Bytes readMessage2(crypto::ByteView message);
    // Either side, phase 2.
    NoiseKeys split();

    // Empty until the split, then the session id.
    crypto::ByteView handshakeHash() const;
    int phase() const { return phase_; }
    bool isInitiator() const { return role_ == NoiseRole::initiator; }
    // The responder's static key before message 1; on the responder, the phone's after it.
    const crypto::Key32& remoteStatic() const { return remoteStatic_; }

private:
    void require(NoiseRole role, int phase) const;
    template <typename F>
    auto run(F&& step);

    std::optional<NoiseHandshakeState> state_;
    crypto::Key32 remoteStatic_{};
    std::optional<crypto::Digest> handshakeHash_;
    int phase_ = 0;
    NoiseRole role_;
};

} // namespace rede
