/*
 * Runs both DEFLATE directions under one size limit and turns codec errors into ProtocolError.
 */
#include "kit/link/raw_deflate.hpp"

#include "kit/model/protocol_error.hpp"
#include "kit/platform/deflate.hpp"

namespace rede {

crypto::Bytes RawDeflate::process(crypto::ByteView input, bool encode) {
    if (input.empty() || input.size() > limit) throw ProtocolError(ProtocolError::tooLarge);
    try {
        // The limit is passed on as well because a small compressed input can expand far beyond
        // its own size.
        return encode ? deflate::compress(input, limit) : deflate::decompress(input, limit);
    } catch (const deflate::DeflateError& error) {
        throw ProtocolError(error.code() == deflate::DeflateError::tooLarge ? ProtocolError::tooLarge
                                                                            : ProtocolError::malformed);
    }
}

} // namespace rede
