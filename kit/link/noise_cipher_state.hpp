#pragma once

#include "kit/platform/crypto.hpp"

#include <cstdint>
#include <optional>

namespace rede {

// Noise CipherState for ChaChaPoly: a key and a nonce counter that restarts with
// every new key. IK uses each key once, so every handshake nonce is all zero.
class NoiseCipherState {
public:
    void initializeKey(const crypto::SecretKey& key);
    bool hasKey() const { return key_.has_value(); }
    void clear();

    // ProtocolError malformed without a key.
    crypto::Bytes encryptWithAd(crypto::ByteView ad, crypto::ByteView plaintext);
    // malformed without a key or below 16 bytes; crypto::AuthenticationFailure for a bad tag.
    crypto::Bytes decryptWithAd(crypto::ByteView ad, crypto::ByteView ciphertext);

private:
    crypto::Nonce12 nonce() const;

    std::optional<crypto::SecretKey> key_;
    std::uint64_t n_ = 0;
};

} // namespace rede
