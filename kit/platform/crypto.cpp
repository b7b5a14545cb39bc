#include "kit/platform/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace rede::crypto {

namespace {

// libsodium declares its pointers non-null even for zero lengths, and an empty
// span may hold a null pointer.
const unsigned char* in(ByteView bytes) {
    static constexpr unsigned char none = 0;
    return bytes.empty() ? &none : bytes.data();
}

} // namespace

void ensureInitialized() {
    static const bool ready = [] {
        if (sodium_init() < 0) std::abort(); // no usable randomness: nothing is safe to do
        return true;
    }();
    (void)ready;
}

// --- comparisons and wiping ----------------------------------------------

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    ensureInitialized();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

SecretKey SecretKey::fromBytes(ByteView raw) {
    if (raw.size() != 32) throw InvalidKeyError();
    SecretKey key;
    std::copy(raw.begin(), raw.end(), key.bytes_.begin());
    return key;
}

SecretKey& SecretKey::operator=(const SecretKey& other) {
    bytes_ = other.bytes_;
    return *this;
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe(other.bytes_);
    }
    return *this;
}

SecretKey::~SecretKey() { wipe(bytes_); }

// --- randomness ----------------------------------------------------------

void SystemRandom::fill(std::span<std::uint8_t> out) {
    ensureInitialized();
    // randombytes_buf aborts the process rather than return partial output.
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

// --- hashing -------------------------------------------------------------

Digest sha256(ByteView bytes) {
    ensureInitialized();
    Digest out{};
    crypto_hash_sha256(out.data(), in(bytes), bytes.size());
    return out;
}

Digest sha256(std::string_view bytes) { return sha256(bytesOf(bytes)); }

Digest hmacSha256(ByteView key, ByteView message) {
    ensureInitialized();
    crypto_auth_hmacsha256_state state;
    Digest out{};
    // The streaming API hashes keys longer than a block, as HMAC requires.
    crypto_auth_hmacsha256_init(&state, in(key), key.size());
    crypto_auth_hmacsha256_update(&state, in(message), message.size());
    crypto_auth_hmacsha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

void hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::span<std::uint8_t> out) {
    constexpr std::size_t hashLength = 32;
    if (out.size() > 255 * hashLength) throw CryptoError("HKDF output too long");
    ensureInitialized();

    Digest prk = hmacSha256(salt, inputKey); // an empty salt is HMAC's zero-filled key
    Digest block{};
    std::size_t written = 0;
    for (std::uint8_t counter = 1; written < out.size(); ++counter) {
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
        if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
        crypto_auth_hmacsha256_update(&state, in(info), info.size());
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, block.data());
        sodium_memzero(&state, sizeof state);
        const std::size_t take = std::min(hashLength, out.size() - written);
        std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
        written += take;
    }
    wipe(prk);
    wipe(block);
}

Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
    Bytes out(length);
    hkdfSha256(inputKey, salt, info, std::span<std::uint8_t>(out));
    return out;
}

// --- X25519 --------------------------------------------------------------

Key32 x25519PublicKey(const Key32& privateKey) {
    ensureInitialized();
    Key32 out{};
    crypto_scalarmult_base(out.data(), privateKey.data());
    return out;
}

std::optional<Key32> x25519(const Key32& privateKey, const Key32& peerPublicKey) {
    ensureInitialized();
    Key32 out{};
    // libsodium refuses (−1) exactly when the result is all zero.
    if (crypto_scalarmult(out.data(), privateKey.data(), peerPublicKey.data()) != 0) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

Curve25519PrivateKey::Curve25519PrivateKey(const SecretKey& raw)
    : raw_(raw), public_(x25519PublicKey(raw.bytes())) {}

Curve25519PrivateKey Curve25519PrivateKey::generate(Random& random) {
    SecretKey raw;
    random.fill(raw.mutableView());
    return Curve25519PrivateKey(raw);
}

Curve25519PrivateKey Curve25519PrivateKey::fromRaw(ByteView raw) {
    return Curve25519PrivateKey(SecretKey::fromBytes(raw));
}

std::optional<SecretKey> Curve25519PrivateKey::sharedSecret(const Key32& peerPublicKey) const {
    auto shared = x25519(raw_.bytes(), peerPublicKey);
    if (!shared) return std::nullopt;
    SecretKey key(*shared);
    wipe(*shared);
    return key;
}

// --- ChaCha20-Poly1305 ---------------------------------------------------

void aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData,
              std::span<std::uint8_t> out) {
    if (out.size() != plaintext.size() + aeadTagLength) throw CryptoError("AEAD output size");
    ensureInitialized();
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, in(plaintext), plaintext.size(),
                                              in(additionalData), additionalData.size(), nullptr,
                                              nonce.data(), key.data());
}

Bytes aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData) {
    Bytes out(plaintext.size() + aeadTagLength);
    aeadSeal(key, nonce, plaintext, additionalData, std::span<std::uint8_t>(out));
    return out;
}

std::optional<Bytes> aeadOpen(const Key32& key, const Nonce12& nonce, ByteView ciphertextAndTag,
                              ByteView additionalData) {
    if (ciphertextAndTag.size() < aeadTagLength) return std::nullopt;
    ensureInitialized();
    Bytes out(ciphertextAndTag.size() - aeadTagLength);
    unsigned char sink = 0; // where an empty plaintext "goes"
    unsigned long long length = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.empty() ? &sink : out.data(), &length, nullptr,
                                                  ciphertextAndTag.data(), ciphertextAndTag.size(),
                                                  in(additionalData),
                                                  additionalData.size(), nonce.data(), key.data()) != 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// --- Base64 --------------------------------------------------------------

namespace {

std::string encode(ByteView bytes, int variant) {
    ensureInitialized();
    const std::size_t capacity = sodium_base64_encoded_len(bytes.size(), variant);
    std::string out(capacity, '\0');
    sodium_bin2base64(out.data(), capacity, in(bytes), bytes.size(), variant);
    out.resize(capacity - 1); // the terminating NUL
    return out;
}

std::optional<Bytes> decode(std::string_view text, int variant) {
    ensureInitialized();
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No ignored characters and no end pointer: the whole text must be Base64.
    const char* const input = text.empty() ? "" : text.data();
    if (sodium_base642bin(out.data(), out.size(), input, text.size(), nullptr, &length, nullptr, variant) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace

std::string base64Encode(ByteView bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64URLEncode(ByteView bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<Bytes> base64Decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
    if (!text.empty() && text.back() == '=') return decode(text, sodium_base64_VARIANT_URLSAFE);
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

} // namespace rede::crypto
