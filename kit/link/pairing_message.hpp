#pragma once

#include "kit/link/pairing_failure.hpp"
#include "kit/platform/crypto.hpp"

#include <cstddef>
#include <cstdint>

namespace rede {

// One message on the pairing characteristic: version 0x01, kind, body.
struct PairingMessage {
    enum class Kind : std::uint8_t {
        hs1 = 0x01,
        hs2 = 0x02,
        sas1 = 0x10,
        sas2 = 0x11,
        sas3 = 0x12,
        sas4 = 0x13,
        error = 0x7F,
    };

    static constexpr std::uint8_t version = 0x01;
    static constexpr std::size_t maximumSize = 512;

    Kind kind = Kind::error;
    crypto::Bytes body;

    PairingMessage() = default;
    PairingMessage(Kind kind, crypto::Bytes body) : kind(kind), body(std::move(body)) {}
    // An error message carrying the failure's raw value.
    explicit PairingMessage(PairingFailure failure) : kind(Kind::error), body{failure.rawValue()} {}

    // Does not check the size limit; everything built here stays far below it.
    crypto::Bytes encoded() const;
    // PairingFailure::malformed for any size fault (checked first),
    // PairingFailure::version for an unknown version or kind. The body's
    // content is left to the receiver.
    static PairingMessage decode(crypto::ByteView bytes);

    friend bool operator==(const PairingMessage&, const PairingMessage&) = default;
};

} // namespace rede
