/*
 * Runs the key schedule of a Noise handshake. Each mixKey turns input key material into a new
 * chaining key and cipher key, while mixHash chains handshake data into one running hash. That
 * hash is the associated data of every encryption here, so both ends must make the same calls in
 * the same order or decryption fails. Calling split ends the schedule by dropping the chaining key
 * and the cipher key.
 */
#include "kit/link/noise_symmetric_state.hpp"

#include <algorithm>
#include <array>

namespace rede {

NoiseSymmetricState::NoiseSymmetricState(std::string_view protocolName) {
    if (protocolName.size() <= h_.size()) {
        std::copy(protocolName.begin(), protocolName.end(), h_.begin());
    } else {
        h_ = crypto::sha256(protocolName);
    }
    // Both values start equal; from here h_ moves with mixHash and ck_ with mixKey.
    ck_ = crypto::SecretKey(h_);
}

void NoiseSymmetricState::mixHash(crypto::ByteView data) {
    crypto::Bytes joined;
    joined.reserve(h_.size() + data.size());
    joined.insert(joined.end(), h_.begin(), h_.end());
    joined.insert(joined.end(), data.begin(), data.end());
    h_ = crypto::sha256(crypto::ByteView(joined));
}

std::pair<crypto::SecretKey, crypto::SecretKey> NoiseSymmetricState::hkdf(crypto::ByteView chainingKey,
                                                                          crypto::ByteView inputKeyMaterial) {
    // RFC 5869 with the chaining key as salt and empty info gives exactly
    // Noise's T1 ‖ T2.
    std::array<std::uint8_t, 64> both{};
    crypto::hkdfSha256(inputKeyMaterial, chainingKey, {}, std::span<std::uint8_t>(both));
    std::pair<crypto::SecretKey, crypto::SecretKey> out{crypto::SecretKey::fromBytes(std::span(both).first(32)),
                                                        crypto::SecretKey::fromBytes(std::span(both).last(32))};
    // The stack buffer holds both keys in plain bytes, which would otherwise linger after the
    // return.
    crypto::wipe(both);
    return out;
}

void NoiseSymmetricState::mixKey(crypto::ByteView inputKeyMaterial) {
    auto [chainingKey, key] = hkdf(ck_.view(), inputKeyMaterial);
    ck_ = std::move(chainingKey);
    cipher_.initializeKey(key);
}

crypto::Bytes NoiseSymmetricState::encryptAndHash(crypto::ByteView plaintext) {
    crypto::Bytes ciphertext = cipher_.encryptWithAd(h_, plaintext);
    mixHash(ciphertext);
    return ciphertext;
}

crypto::Bytes NoiseSymmetricState::decryptAndHash(crypto::ByteView ciphertext) {
    crypto::Bytes plaintext = cipher_.decryptWithAd(h_, ciphertext);
    // Mixes in the ciphertext, as the sender did. It has to follow the decryption, which needs the
    // hash from before this message.
    mixHash(ciphertext);
    return plaintext;
}

std::pair<crypto::SecretKey, crypto::SecretKey> NoiseSymmetricState::split() {
    // With empty input key material the two keys depend on the chaining key alone.
    auto keys = hkdf(ck_.view(), {});
    ck_ = crypto::SecretKey();
    cipher_.clear();
    return keys;
}

} // namespace rede
