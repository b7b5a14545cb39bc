#pragma once

#include "kit/link/payload_compression.hpp"

#include <cstddef>

namespace rede {

// Container-less DEFLATE for link payloads. Neither input nor output may exceed 1 MiB.
class RawDeflate final : public PayloadCompression {
public:
    static constexpr std::size_t limit = 1024 * 1024;

    crypto::Bytes compress(crypto::ByteView bytes) const override { return process(bytes, true); }
    crypto::Bytes decompress(crypto::ByteView bytes) const override { return process(bytes, false); }

    // ProtocolError tooLarge for empty input or input/output above the limit;
    // malformed for anything the codec refuses.
    static crypto::Bytes process(crypto::ByteView input, bool encode);
};

} // namespace rede
