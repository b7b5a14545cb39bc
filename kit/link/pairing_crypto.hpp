#pragma once

#include "kit/platform/crypto.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace rede {

// The cryptography both ends of pairing share. Keys are raw 32-byte
// Curve25519 public keys; nonces are the 16-byte nm (Mac) and np (phone).
namespace PairingCrypto {

inline constexpr std::size_t maximumNameLength = 64; // UTF-8 bytes in a name field

// count bytes from a secure source (which stops the program rather than fail).
crypto::Bytes random(crypto::Random& source, std::size_t count);
inline crypto::Digest sha256(crypto::ByteView bytes) { return crypto::sha256(bytes); }
// Constant-time for equal lengths; different lengths are unequal at once.
inline bool equal(crypto::ByteView a, crypto::ByteView b) { return crypto::constantTimeEqual(a, b); }

// HMAC-SHA256 keyed by the secret (16-byte invitation secret, or nm ‖ np)
// over label ‖ phone key ‖ Mac key ‖ phone ephemeral key.
crypto::Digest proof(crypto::ByteView secret, crypto::ByteView phoneKey, crypto::ByteView macKey,
                     crypto::ByteView ephemeral);
// SHA-256 over label ‖ Mac key ‖ phone key ‖ nm.
crypto::Digest commitment(crypto::ByteView macKey, crypto::ByteView phoneKey, crypto::ByteView macNonce);
// Six digits from SHA-256 over label ‖ Mac key ‖ phone key ‖ nm ‖ np, as "123 456".
std::string code(crypto::ByteView macKey, crypto::ByteView phoneKey, crypto::ByteView macNonce,
                 crypto::ByteView phoneNonce);

// Length byte and UTF-8 name, cut to 64 bytes at a character boundary.
crypto::Bytes nameField(std::string_view name);
// PairingFailure::malformed for an empty field, a length above 64, a short
// field or invalid UTF-8. Bytes after the name are ignored.
std::string name(crypto::ByteView field);

} // namespace PairingCrypto

} // namespace rede
