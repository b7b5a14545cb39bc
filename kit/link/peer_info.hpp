#pragma once

#include "kit/platform/crypto.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace rede {

// The 13-byte info value the phone reads first: format version, protocol version,
// capabilities (LE), key id, status.
class PeerInfo {
public:
    using KeyID = std::array<std::uint8_t, 8>;

    static constexpr std::size_t size = 13;
    static constexpr std::size_t prologueSize = 18;
    static constexpr std::uint16_t macCapabilities = 0x0019;
    static constexpr std::uint16_t requiredCapability = 0x0008;

    struct Status {
        static constexpr std::uint8_t qrWindowOpen = 0x01;
        static constexpr std::uint8_t sasWindowOpen = 0x02;
        static constexpr std::uint8_t sessionActive = 0x04;
    };

    // ProtocolError malformed unless the key id has 8 bytes.
    PeerInfo(crypto::ByteView keyID, std::uint16_t capabilities, std::uint8_t status);
    // Reads a received value: malformed below 13 bytes, unsupportedVersion for a
    // format other than 1, protocol 0 or capability 0x08 missing. Longer values are kept whole.
    explicit PeerInfo(crypto::ByteView bytes);

    // The first 8 bytes of SHA-256 of a raw static public key.
    static KeyID keyIDFor(crypto::ByteView publicKey);

    const crypto::Bytes& bytes() const { return bytes_; }
    KeyID keyID() const;
    std::uint16_t capabilities() const;
    std::uint8_t status() const { return bytes_[12]; }

    // The Noise prologue: magic, 0x01, the pairing mode's raw value, bytes 0–11.
    crypto::Bytes prologue(std::uint8_t modeRawValue) const;
    template <typename Mode>
    requires std::is_enum_v<Mode> && std::same_as<std::underlying_type_t<Mode>, std::uint8_t> crypto::Bytes
    prologue(Mode mode)
    const { return prologue(static_cast<std::uint8_t>(mode)); }

    friend bool operator==(const PeerInfo&, const PeerInfo&) = default;

private:
    crypto::Bytes bytes_;
};

} // namespace rede
