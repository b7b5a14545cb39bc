/*
 * Encrypts and decrypts under one key, with a nonce taken from a counter that moves on after each
 * success. Both ends must therefore process the same messages in the same order.
 */
#include "kit/link/noise_cipher_state.hpp"

#include "kit/model/protocol_error.hpp"

namespace rede {

void NoiseCipherState::initializeKey(const crypto::SecretKey& key) {
    key_ = key;
    n_ = 0;
}

void NoiseCipherState::clear() {
    key_.reset();
    n_ = 0;
}

crypto::Nonce12 NoiseCipherState::nonce() const {
    // Four zero bytes, then n as 64-bit little-endian.
    crypto::Nonce12 nonce{};
    // With n_ at 1, byte 4 is 1 and the rest are zero.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n_ >> (8 * i));
    return nonce;
}

crypto::Bytes NoiseCipherState::encryptWithAd(crypto::ByteView ad, crypto::ByteView plaintext) {
    if (!key_) throw ProtocolError(ProtocolError::malformed);
    crypto::Bytes out = crypto::aeadSeal(key_->bytes(), nonce(), plaintext, ad);
    ++n_;
    return out;
}

crypto::Bytes NoiseCipherState::decryptWithAd(crypto::ByteView ad, crypto::ByteView ciphertext) {
    if (!key_ || ciphertext.size() < crypto::aeadTagLength) throw ProtocolError(ProtocolError::malformed);
    auto plaintext = crypto::aeadOpen(key_->bytes(), nonce(), ciphertext, ad);
    if (!plaintext) throw crypto::AuthenticationFailure();
    // Not reached on a bad tag, so a failed decryption leaves the nonce where it was.
    ++n_;
    return std::move(*plaintext);
}

} // namespace rede
