#pragma once

#include "kit/link/noise_cipher_state.hpp"
#include "kit/platform/crypto.hpp"

#include <string_view>
#include <utility>

namespace rede {

// Noise SymmetricState over SHA-256: the chaining key, the handshake hash and the
// current handshake cipher.
class NoiseSymmetricState {
public:
    // A name of up to 32 bytes is zero-padded, a longer one hashed.
    explicit NoiseSymmetricState(std::string_view protocolName);

    void mixHash(crypto::ByteView data);
    // The DH output as input key material.
    void mixKey(crypto::ByteView inputKeyMaterial);
    crypto::Bytes encryptAndHash(crypto::ByteView plaintext);
    // On failure the hash is left as it was.
    crypto::Bytes decryptAndHash(crypto::ByteView ciphertext);
    // The two transport keys, the first for initiator to responder. Forgets the
    // chaining key and the handshake key.
    std::pair<crypto::SecretKey, crypto::SecretKey> split();

    const crypto::Digest& handshakeHash() const { return h_; }
    bool hasKey() const { return cipher_.hasKey(); }

    // HKDF of Noise with two outputs: HMAC(ck, ikm) as the PRK, then T1 and T2.
    static std::pair<crypto::SecretKey, crypto::SecretKey> hkdf(crypto::ByteView chainingKey,
                                                                crypto::ByteView inputKeyMaterial);

private:
    crypto::SecretKey ck_;
    crypto::Digest h_{};
    NoiseCipherState cipher_;
};

} // namespace rede
