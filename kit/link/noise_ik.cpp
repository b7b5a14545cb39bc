/*
 * Guards a Noise IK handshake with a role and a phase, so that each step runs once and in order.
 * The initiator writes message 1 and reads message 2, the responder reads message 1 and writes
 * message 2, and both then split. Each public step first checks with require, then does its work
 * inside run, which advances the phase.
 */
#include "kit/link/noise_ik.hpp"

#include "kit/model/protocol_error.hpp"

#include <algorithm>

namespace rede {

NoiseIK::NoiseIK(NoiseRole role, const crypto::Curve25519PrivateKey& identity, crypto::ByteView remoteStatic,
                 crypto::ByteView prologue)
    : role_(role) {
    if (remoteStatic.size() != NoiseHandshakeState::keySize) throw ProtocolError(ProtocolError::malformed);
    std::copy(remoteStatic.begin(), remoteStatic.end(), remoteStatic_.begin());
    state_.emplace(role, identity, remoteStatic_, prologue);
}

void NoiseIK::require(NoiseRole role, int phase) const {
    if (role_ != role || phase_ != phase) throw ProtocolError(ProtocolError::malformed);
}

// Runs one operation whose checks have passed: the instance is dead until it
// returns, and stays dead if it throws.
template <typename F>
auto NoiseIK::run(F&& step) {
    const int next = phase_ + 1;
    // Set before the step, so a throw needs no cleanup, and a payload builder that calls back into
    // this instance is refused.
    phase_ = phaseDead;
    auto result = step();
    phase_ = next;
    return result;
}

crypto::Bytes NoiseIK::writeMessage1(crypto::Random& random, const PayloadBuilder& payload) {
    // Checked here as well as in the overload, so a refused call draws no random bytes.
    require(NoiseRole::initiator, 0);
    return writeMessage1(crypto::Curve25519PrivateKey::generate(random), payload);
}

crypto::Bytes NoiseIK::writeMessage1(const crypto::Curve25519PrivateKey& ephemeral, const PayloadBuilder& payload) {
    require(NoiseRole::initiator, 0);
    return run([&] {
        const crypto::Key32 ephemeralPublic = ephemeral.publicKey();
        return state_->writeMessage(ephemeral, [&] { return payload ? payload(ephemeralPublic) : crypto::Bytes{}; });
    });
}

NoiseIK::Message1 NoiseIK::readMessage1(crypto::ByteView message) {
    require(NoiseRole::responder, 0);
    // The minimum is 96 bytes: 32 for the ephemeral key, 48 for the encrypted static key and 16
    // for the tag of an empty payload. Checked outside run, so a short message leaves the phase at
    // 0.
    if (message.size() < NoiseHandshakeState::message1MinimumSize) throw ProtocolError(ProtocolError::malformed);
    return run([&] {
        crypto::Bytes payload = state_->readMessage(message);
        remoteStatic_ = *state_->remoteStatic();
        return Message1{remoteStatic_, std::move(payload), *state_->remoteEphemeral()};
    });
}

crypto::Bytes NoiseIK::writeMessage2(crypto::Random& random, crypto::ByteView payload) {
    require(NoiseRole::responder, 1);
    return writeMessage2(crypto::Curve25519PrivateKey::generate(random), payload);
}

crypto::Bytes NoiseIK::writeMessage2(const crypto::Curve25519PrivateKey& ephemeral, crypto::ByteView payload) {
    require(NoiseRole::responder, 1);
    return run(
        [&] { return state_->writeMessage(ephemeral, [&] { return crypto::Bytes(payload.begin(), payload.end()); }); });
}

crypto::Bytes NoiseIK::readMessage2(crypto::ByteView message) {
    require(NoiseRole::initiator, 1);
    if (message.size() < NoiseHandshakeState::message2MinimumSize) throw ProtocolError(ProtocolError::malformed);
    return run([&] {
        crypto::Bytes payload = state_->readMessage(message);
        state_->forgetEphemerals();
        return payload;
    });
}

NoiseKeys NoiseIK::split() {
    // Passing the own role makes this a check of the phase alone. Success moves it to 3, so a
    // second split is refused.
    require(role_, 2);
    return run([&] {
        auto [initiatorToResponder, responderToInitiator] = state_->split();
        // Copied out before the reset below destroys the state that holds it.
        handshakeHash_ = state_->handshakeHash();
        state_.reset(); // the chaining key, the handshake key and any ephemeral key go with it
        return NoiseKeys{std::move(initiatorToResponder), std::move(responderToInitiator), *handshakeHash_};
    });
}

// The view points into this object, so it must not outlive it.
crypto::ByteView NoiseIK::handshakeHash() const {
    if (!handshakeHash_) return {};
    return *handshakeHash_;
}

} // namespace rede
