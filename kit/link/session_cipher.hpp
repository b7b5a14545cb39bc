#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/platform/crypto.hpp"

namespace rede {

// Seals and opens the payloads of one phone session.
class SessionCipher {
public:
    virtual ~SessionCipher() = default;
    virtual crypto::Bytes seal(crypto::ByteView plaintext, FrameFlags flags) = 0;
    virtual crypto::Bytes open(crypto::ByteView sealed, FrameFlags flags) = 0;
};

} // namespace rede
