#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/platform/crypto.hpp"

namespace rede {

// A whole message payload with its flags.
struct Packet {
    crypto::Bytes data;
    FrameFlags flags;

    friend bool operator==(const Packet&, const Packet&) = default;
};

} // namespace rede
