#pragma once

// The pairing target's input format, shared with the seed generator so that
// generated exchanges replay exactly.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/pairing_mode.hpp"
#include "kit/link/peer_info.hpp"

#include <cstdint>
#include <string_view>

namespace rede::fuzz::pairing {

// One record: an operation byte, then its argument bytes.
enum class Op : std::uint8_t {
    message = 0, // [length high][length low][encoded pairing message…]
    confirm = 1, // [accepted]: the Mac user's answer to the comparison code
    advance = 2, // [seconds]: time passes, the maintenance tick runs
    open = 3,    // [mode]: the Mac user opens a window (odd qr, even sas)
};
constexpr std::uint8_t opCount = 4;

constexpr std::string_view macName = "Fuzz Mac";
// The responder's random source starts here; the generator's phone starts elsewhere.
constexpr std::uint8_t responderRandomStart = 0x80;

inline PeerInfo macInfo() {
    return PeerInfo(PeerInfo::keyIDFor(macIdentity().publicKey()), PeerInfo::macCapabilities, 0);
}

} // namespace rede::fuzz::pairing
