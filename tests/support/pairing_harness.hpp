#pragma once

#include "kit/link/noise_ik.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/pairing_mode.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/platform/crypto.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// Helpers shared by the pairing tests.
namespace rede::test {

inline crypto::Bytes bytesOf(const crypto::Key32& key) { return crypto::Bytes(key.begin(), key.end()); }

// The info value a Mac with this key publishes.
inline PeerInfo macInfo(const crypto::Key32& macKey, std::uint8_t status = 0) {
    const PeerInfo::KeyID id = PeerInfo::keyIDFor(macKey);
    return PeerInfo(id, PeerInfo::macCapabilities, status);
}

// The PairingFailure `step` throws; fails the test (and returns none) when it
// returns or throws anything else.
template <typename Step>
std::optional<PairingFailure::Code> failureOf(Step&& step) {
    try {
        step();
    } catch (const PairingFailure& failure) {
        return failure.code();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "threw " << error.what() << " instead of a pairing failure";
        return std::nullopt;
    }
    ADD_FAILURE() << "did not fail";
    return std::nullopt;
}

// An hs1 as any phone could build it, with a payload of the caller's choice
// (for proofs made with the wrong key, cut name fields, …).
inline PairingMessage craftHS1(PairingMode mode, const crypto::Curve25519PrivateKey& phone, const crypto::Key32& macKey,
                               const PeerInfo& info, const NoiseIK::PayloadBuilder& payload, crypto::Random& random) {
    NoiseIK noise(NoiseRole::initiator, phone, macKey, info.prologue(mode));
    const crypto::Bytes message1 = noise.writeMessage1(random, payload);
    crypto::Bytes body{rawValue(mode)};
    body.insert(body.end(), message1.begin(), message1.end());
    return PairingMessage(PairingMessage::Kind::hs1, std::move(body));
}

} // namespace rede::test
