#pragma once

#include "kit/link/chacha_session_cipher.hpp"
#include "kit/platform/crypto.hpp"

namespace rede {

// The result of a completed handshake.
struct NoiseKeys {
    crypto::SecretKey iosToMac; // phone (initiator) to Mac (responder)
    crypto::SecretKey macToIOS; // Mac to phone
    crypto::Digest sessionID{}; // the final handshake hash

    // The Mac (isMac) seals with macToIOS and opens iosToMac; the phone the reverse.
    ChaChaSessionCipher makeCipher(LinkSide side) const;

    friend bool operator==(const NoiseKeys&, const NoiseKeys&) = default;
};

} // namespace rede
