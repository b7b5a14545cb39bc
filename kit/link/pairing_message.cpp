/*
 * Packs a pairing message as a version byte, a kind byte and the body, and takes it apart again.
 * Decoding checks the body length against the kind, so the handlers get bodies of a plausible
 * size, though not checked content.
 */
#include "kit/link/pairing_message.hpp"

namespace rede {

namespace {

// Whether a body length fits its kind; std::nullopt for an unknown kind byte.
std::optional<bool> bodyFits(std::uint8_t kind, std::size_t length) {
    switch (static_cast<PairingMessage::Kind>(kind)) {
    case PairingMessage::Kind::hs1:
        // A mode byte plus Noise message 1, which with an empty payload takes 32 + 48 + 16 = 96
        // bytes, so 97 is the shortest.
        return length > 96;
    case PairingMessage::Kind::hs2:
        return length > 48;
    case PairingMessage::Kind::sas1:
        return length == 32;
    case PairingMessage::Kind::sas2:
        return length == 64;
    case PairingMessage::Kind::sas3:
    case PairingMessage::Kind::sas4:
        return length == 16;
    case PairingMessage::Kind::error:
        return length == 1;
    }
    return std::nullopt;
}

} // namespace

crypto::Bytes PairingMessage::encoded() const {
    crypto::Bytes bytes;
    bytes.reserve(2 + body.size());
    bytes.push_back(version);
    bytes.push_back(static_cast<std::uint8_t>(kind));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

PairingMessage PairingMessage::decode(crypto::ByteView bytes) {
    // At least two bytes are needed, since the version and kind are read without further checks.
    if (bytes.size() > maximumSize || bytes.size() < 2) throw PairingFailure(PairingFailure::malformed);
    if (bytes[0] != version) throw PairingFailure(PairingFailure::version);
    std::optional<bool> fits = bodyFits(bytes[1], bytes.size() - 2);
    // An unknown kind is reported as a version failure, a wrong length as malformed.
    if (!fits) throw PairingFailure(PairingFailure::version);
    if (!*fits) throw PairingFailure(PairingFailure::malformed);
    return PairingMessage(static_cast<Kind>(bytes[1]), crypto::Bytes(bytes.begin() + 2, bytes.end()));
}

} // namespace rede
