#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rede::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;
using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;

inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A failure of the cryptographic library itself (as opposed to bad input).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Calls sodium_init() once per process; every function here does so itself.
void ensureInitialized();

// --- hashing -------------------------------------------------------------
Digest sha256(ByteView bytes);
Digest sha256(std::string_view bytes);
Digest hmacSha256(ByteView key, ByteView message); // any key length
// RFC 5869 on HMAC-SHA256; length ≤ 255 × 32.
Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);

// --- X25519 --------------------------------------------------------------
Key32 x25519PublicKey(const Key32& privateKey);
// std::nullopt when the result is all zero (a small-order peer key).
std::optional<Key32> x25519(const Key32& privateKey, const Key32& peerPublicKey);

// --- ChaCha20-Poly1305 (IETF, 96-bit nonce, 16-byte tag appended) ----------
Bytes aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData);
// std::nullopt when authentication fails.
std::optional<Bytes> aeadOpen(const Key32& key, const Nonce12& nonce, ByteView ciphertextAndTag,
                              ByteView additionalData);
inline constexpr std::size_t aeadTagLength = 16;

// --- comparisons and wiping ----------------------------------------------
bool constantTimeEqual(ByteView a, ByteView b); // false for different lengths
void wipe(std::span<std::uint8_t> bytes);

// --- randomness ----------------------------------------------------------
// Injectable source of random bytes. The system one never fails silently.
class Random {
public:
    virtual ~Random() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;
};
class SystemRandom final : public Random {
public:
    void fill(std::span<std::uint8_t> out) override;
};

// --- Base64 (RFC 4648) -----------------------------------------------------
std::string base64Encode(ByteView bytes);          // standard alphabet, padded
std::string base64URLEncode(ByteView bytes);       // URL-safe alphabet, no padding
std::optional<Bytes> base64Decode(std::string_view text);    // standard, padding required
std::optional<Bytes> base64URLDecode(std::string_view text); // URL-safe, padding optional

} // namespace rede::crypto
