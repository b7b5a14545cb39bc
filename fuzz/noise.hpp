#pragma once

// The fixed handshake the Noise target and its seed generator share.
#include "fuzz/pairing.hpp"
#include "kit/link/noise_ik.hpp"
#include "kit/link/pairing_mode.hpp"

namespace rede::fuzz::noise {

inline crypto::Bytes prologue() { return pairing::macInfo().prologue(PairingMode::session); }

inline crypto::Bytes phonePayload() { return crypto::Bytes{'h', 'i'}; }

// The phone's side after it wrote its first message with the fixed ephemeral key.
inline NoiseIK initiatorAfterMessage1(crypto::Bytes* message1 = nullptr) {
    NoiseIK noise(NoiseRole::initiator, phoneIdentity(), macIdentity().publicKey(), prologue());
    crypto::Bytes written = noise.writeMessage1(phoneEphemeral(), [](const crypto::Key32&) { return phonePayload(); });
    if (message1) *message1 = std::move(written);
    return noise;
}

} // namespace rede::fuzz::noise
