/*
 * Compresses large payloads and then encrypts them, and undoes both in reverse order on receipt.
 * The flags record which steps were applied and are handed to the cipher with the data.
 */
#include "kit/link/payload_pipeline.hpp"

#include "kit/model/protocol_error.hpp"

namespace rede {

Packet PayloadPipeline::seal(crypto::ByteView payload) const {
    FrameFlags flags = FrameFlags::encrypted;
    // Declared outside the branch because payload is re-pointed at it and must stay valid until
    // the cipher has read it. A 256-byte payload skips compression; 257 bytes take it.
    crypto::Bytes compressed;
    if (payload.size() > compressionThreshold) {
        // Kept even when it is not shorter: the flag tells the phone what to undo.
        compressed = compression.compress(payload);
        payload = compressed;
        flags |= FrameFlags::compressed;
    }
    if (cipher == nullptr) throw ProtocolError(ProtocolError::encryptionRequired);
    return Packet{cipher->seal(payload, flags), flags};
}

crypto::Bytes PayloadPipeline::open(crypto::ByteView data, FrameFlags flags) const {
    if (!flags.isValid()) throw ProtocolError(ProtocolError::malformed);
    if (!flags.contains(FrameFlags::encrypted) || cipher == nullptr)
        throw ProtocolError(ProtocolError::encryptionRequired);
    crypto::Bytes plaintext = cipher->open(data, flags);
    if (flags.contains(FrameFlags::compressed)) return compression.decompress(plaintext);
    return plaintext;
}

} // namespace rede
