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

// An AEAD tag that does not verify. Distinct from every ProtocolError on purpose:
// callers pass it through unchanged.
class AuthenticationFailure : public CryptoError {
public:
    AuthenticationFailure() : CryptoError("authentication failure") {}
};

// Raw key bytes of the wrong size.
class InvalidKeyError : public CryptoError {
public:
    InvalidKeyError() : CryptoError("invalid key size") {}
};

// Calls sodium_init() once per process; every function here does so itself.
void ensureInitialized();

// --- comparisons and wiping ----------------------------------------------
bool constantTimeEqual(ByteView a, ByteView b); // false for different lengths
void wipe(std::span<std::uint8_t> bytes);

// 32 secret bytes (a symmetric key or a raw private key). Wiped whenever they are
// destroyed or overwritten; never printed. Equality is constant-time.
class SecretKey {
public:
    SecretKey() = default; // all zero
    explicit SecretKey(const Key32& raw) : bytes_(raw) {}
    // InvalidKeyError unless exactly 32 bytes.
    static SecretKey fromBytes(ByteView raw);

    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey& other);
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    const Key32& bytes() const { return bytes_; }
    ByteView view() const { return bytes_; }
    std::span<std::uint8_t> mutableView() { return bytes_; }

    friend bool operator==(const SecretKey& a, const SecretKey& b) { return constantTimeEqual(a.bytes_, b.bytes_); }

private:
    Key32 bytes_{};
};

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

// --- hashing -------------------------------------------------------------
Digest sha256(ByteView bytes);
Digest sha256(std::string_view bytes);
namespace detail {
// sha256 picks one of these once per process; exposed so tests can compare both.
bool hasShaExtensions();
Digest sha256Portable(ByteView bytes);
std::optional<Digest> sha256Accelerated(ByteView bytes); // std::nullopt without the CPU's SHA extensions
} // namespace detail
Digest hmacSha256(ByteView key, ByteView message); // any key length
// RFC 5869 on HMAC-SHA256; length ≤ 255 × 32 (CryptoError beyond).
Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);
// The same into a caller's buffer (which may be a SecretKey's), leaving no copy behind.
void hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::span<std::uint8_t> out);

// --- X25519 --------------------------------------------------------------
Key32 x25519PublicKey(const Key32& privateKey);
// std::nullopt when the result is all zero (a small-order peer key).
std::optional<Key32> x25519(const Key32& privateKey, const Key32& peerPublicKey);

// A Curve25519 key-agreement private key with its public half.
class Curve25519PrivateKey {
public:
    static Curve25519PrivateKey generate(Random& random);
    // InvalidKeyError unless exactly 32 bytes.
    static Curve25519PrivateKey fromRaw(ByteView raw);
    explicit Curve25519PrivateKey(const SecretKey& raw);

    const SecretKey& rawRepresentation() const { return raw_; }
    const Key32& publicKey() const { return public_; }
    // std::nullopt when the shared secret is all zero.
    std::optional<SecretKey> sharedSecret(const Key32& peerPublicKey) const;

private:
    SecretKey raw_;
    Key32 public_;
};

// --- ChaCha20-Poly1305 (IETF, 96-bit nonce, 16-byte tag appended) ----------
Bytes aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData);
// The same into `out`, which must hold plaintext.size() + aeadTagLength bytes (CryptoError otherwise).
void aeadSeal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView additionalData,
              std::span<std::uint8_t> out);
// std::nullopt when authentication fails.
std::optional<Bytes> aeadOpen(const Key32& key, const Nonce12& nonce, ByteView ciphertextAndTag,
                              ByteView additionalData);
inline constexpr std::size_t aeadTagLength = 16;

// --- text forms --------------------------------------------------------
std::string hex(ByteView bytes); // two lower-case digits per byte

// --- Base64 (RFC 4648) -----------------------------------------------------
std::string base64Encode(ByteView bytes);    // standard alphabet, padded
std::string base64URLEncode(ByteView bytes); // URL-safe alphabet, no padding
// Strict: no white space, no stray characters, unused low bits must be zero.
std::optional<Bytes> base64Decode(std::string_view text);    // standard, padding required
std::optional<Bytes> base64URLDecode(std::string_view text); // URL-safe, padding optional

} // namespace rede::crypto
