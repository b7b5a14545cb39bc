/*
 * Packs payloads without encryption: seal() picks plain or deflated bytes and records the choice
 * in the flags, which open() reads to reverse it.
 */
#include "plaintext_payload_pipeline.hpp"

#include "kit/link/payload_pipeline.hpp"
#include "kit/link/raw_deflate.hpp"
#include "kit/model/protocol_error.hpp"

namespace rede::test {

Packet PlaintextPayloadPipeline::seal(crypto::ByteView payload) const {
    // A payload of exactly the threshold size stays uncompressed.
    if (payload.size() > PayloadPipeline::compressionThreshold)
        return Packet{RawDeflate().compress(payload), FrameFlags::compressed};
    return Packet{crypto::Bytes(payload.begin(), payload.end()), FrameFlags::none};
}

crypto::Bytes PlaintextPayloadPipeline::open(crypto::ByteView data, FrameFlags flags) const {
    // Flags are checked before the data is touched, so a packet with invalid or encrypted flags is
    // never inflated.
    if (!flags.isValid()) throw ProtocolError(ProtocolError::malformed);
    if (flags.contains(FrameFlags::encrypted)) throw ProtocolError(ProtocolError::encryptionRequired);
    if (flags.contains(FrameFlags::compressed)) return RawDeflate().decompress(data);
    return crypto::Bytes(data.begin(), data.end());
}

} // namespace rede::test
