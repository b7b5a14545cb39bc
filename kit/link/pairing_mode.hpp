#pragma once

#include <cstdint>
#include <optional>

namespace rede {

// How a phone comes to the handshake; the raw value is the mode byte of hs1
// and hs2 and part of the Noise prologue.
enum class PairingMode : std::uint8_t {
    session = 1,
    qr = 2,
    sas = 3,
};

constexpr std::uint8_t rawValue(PairingMode mode) noexcept { return static_cast<std::uint8_t>(mode); }

constexpr std::optional<PairingMode> pairingMode(std::uint8_t raw) noexcept {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<PairingMode>(raw);
}

} // namespace rede
