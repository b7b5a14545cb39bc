#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/link/packet.hpp"
#include "kit/platform/crypto.hpp"

namespace rede::test {

// A phone without a session, for tests only: payloads travel with flags 0 or 1,
// compressed above 256 bytes like the real pipeline. The application has no such path.
struct PlaintextPayloadPipeline {
    Packet seal(crypto::ByteView payload) const;
    // ProtocolError malformed above flag value 3, encryptionRequired for sealed payloads.
    crypto::Bytes open(crypto::ByteView data, FrameFlags flags) const;
};

} // namespace rede::test
