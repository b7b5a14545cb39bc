#pragma once

#include "kit/link/noise_ik.hpp"
#include "kit/link/noise_keys.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/pairing_mode.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/link/secret_bytes.hpp"
#include "kit/platform/crypto.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace rede {

// The result of handling one message from the Mac.
struct PairingStep {
    std::optional<PairingMessage> reply;
    std::optional<NoiseKeys> keys;
    std::optional<std::string> macName;
};

// The phone's side of pairing and of the session handshake; one instance per
// attempt. Not thread-safe.
class PairingInitiator {
public:
    // For session and qr the Mac key must be 32 bytes and match the key id of
    // `info`, and qr needs the 16-byte invitation secret; sas starts with an
    // empty key and secret. PairingFailure::malformed otherwise.
    PairingInitiator(crypto::Curve25519PrivateKey identity, crypto::ByteView macKey, PeerInfo info, PairingMode mode,
                     SecretBytes secret, crypto::Random& random);

    // sas1 for sas, otherwise hello(name).
    PairingMessage start(std::string_view name);
    // hs1. In qr and sas it needs the proof key (16 or 32 bytes), which it
    // spends: PairingFailure::malformed without it.
    PairingMessage hello(std::string_view name);
    // hs1 once the phone's user has accepted the code; malformed before sas4.
    PairingMessage confirm(std::string_view name);
    // Proof ‖ name field in qr and sas; empty in session.
    crypto::Bytes handshakePayload(const crypto::Key32& ephemeral, std::string_view name) const;
    // Throws PairingFailure, the handshake's errors, or the failure the Mac sent.
    PairingStep handle(const PairingMessage& message);

    const crypto::Curve25519PrivateKey& identity() const { return identity_; }
    const crypto::Bytes& macKey() const { return macKey_; }
    const std::optional<std::string>& code() const { return code_; }
    PairingMode mode() const { return mode_; }

private:
    PairingStep handleSAS2(crypto::ByteView body);
    PairingStep handleSAS4(crypto::ByteView body);
    PairingStep handleHS2(crypto::ByteView body);

    crypto::Curve25519PrivateKey identity_;
    crypto::Bytes macKey_;
    std::optional<std::string> code_;
    PairingMode mode_;
    PeerInfo info_;
    SecretBytes secret_;
    crypto::Bytes commitment_;
    crypto::Bytes phoneNonce_;
    std::optional<NoiseIK> noise_;
    crypto::Random* random_;
};

} // namespace rede
