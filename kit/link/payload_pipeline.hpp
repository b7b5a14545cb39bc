#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/link/packet.hpp"
#include "kit/link/raw_deflate.hpp"
#include "kit/link/session_cipher.hpp"
#include "kit/platform/crypto.hpp"

#include <cstddef>

namespace rede {

// The road of every session payload between its JSON and its frames: compressed
// above 256 bytes, then sealed. There is no plain-text path: without a cipher
// both directions throw encryptionRequired.
struct PayloadPipeline {
    static constexpr std::size_t compressionThreshold = 256;

    SessionCipher* cipher = nullptr; // not owned; the session's cipher, if any
    RawDeflate compression;

    // The bytes to frame and their flags (2 or 3).
    Packet seal(crypto::ByteView payload) const;
    // The payload of one reassembled message.
    crypto::Bytes open(crypto::ByteView data, FrameFlags flags) const;
};

} // namespace rede
