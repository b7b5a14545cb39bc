/*
 * Builds, checks and reads the fixed-layout info value, and derives the handshake prologue from
 * it. Both constructors leave at least 13 bytes in bytes_, which is why the accessors index
 * without checks.
 */
#include "kit/link/peer_info.hpp"

#include "kit/link/protocol_constants.hpp"
#include "kit/model/protocol_error.hpp"

#include <algorithm>

namespace rede {

namespace {
constexpr std::uint8_t infoFormatVersion = 1;
constexpr std::uint8_t protocolVersion = 1;
constexpr std::uint8_t prologueVersion = 1;
constexpr std::size_t keyIDOffset = 4;
} // namespace

PeerInfo::PeerInfo(crypto::ByteView keyID, std::uint16_t capabilities, std::uint8_t status) {
    if (keyID.size() != std::tuple_size_v<KeyID>) throw ProtocolError(ProtocolError::malformed);
    bytes_.reserve(size);
    bytes_.push_back(infoFormatVersion);
    bytes_.push_back(protocolVersion);
    // Low byte first: 0x0019 is stored as 0x19, 0x00, and capabilities() joins the two again.
    bytes_.push_back(static_cast<std::uint8_t>(capabilities & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(capabilities >> 8));
    bytes_.insert(bytes_.end(), keyID.begin(), keyID.end());
    bytes_.push_back(status);
}

PeerInfo::PeerInfo(crypto::ByteView bytes) {
    if (bytes.size() < size) throw ProtocolError(ProtocolError::malformed);
    // Testing bytes[2] alone is enough because the required bit 0x08 lies in the low capability
    // byte: 0x19 & 0x08 gives 0x08. Any protocol version except 0 passes.
    if (bytes[0] != infoFormatVersion || bytes[1] == 0 || (bytes[2] & requiredCapability) == 0)
        throw ProtocolError(ProtocolError::unsupportedVersion);
    bytes_.assign(bytes.begin(), bytes.end());
}

PeerInfo::KeyID PeerInfo::keyIDFor(crypto::ByteView publicKey) {
    const crypto::Digest digest = crypto::sha256(publicKey);
    KeyID id{};
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
}

PeerInfo::KeyID PeerInfo::keyID() const {
    KeyID id{};
    std::copy_n(bytes_.begin() + keyIDOffset, id.size(), id.begin());
    return id;
}

std::uint16_t PeerInfo::capabilities() const { return static_cast<std::uint16_t>(bytes_[2] | (bytes_[3] << 8)); }

// The result is always 18 bytes: 4 of magic, 2 single bytes and the first 12 info bytes. Extra
// bytes of a longer received value are left out.
crypto::Bytes PeerInfo::prologue(std::uint8_t modeRawValue) const {
    crypto::Bytes out;
    out.reserve(prologueSize);
    const auto magic = crypto::bytesOf(protocol_constants::prologueMagic);
    out.insert(out.end(), magic.begin(), magic.end());
    out.push_back(prologueVersion);
    out.push_back(modeRawValue);
    // Everything but the status byte, so a window opening or closing does not
    // change the prologue under a handshake in progress.
    out.insert(out.end(), bytes_.begin(), bytes_.begin() + (size - 1));
    return out;
}

} // namespace rede
