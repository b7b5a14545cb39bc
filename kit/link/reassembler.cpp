/*
 * Rebuilds messages from numbered frames, keeping one partial buffer per message id. Frames of
 * different ids may interleave, but those of one id must arrive in order, and a frame that breaks
 * the sequence discards its partial message.
 */
#include "kit/link/reassembler.hpp"

#include "kit/link/chunker.hpp"
#include "kit/model/protocol_error.hpp"

#include <iterator>

namespace rede {

std::optional<Packet> Reassembler::accept(crypto::ByteView frame, double now) {
    if (frame.size() < static_cast<std::size_t>(Chunker::headerSize)) throw ProtocolError(ProtocolError::malformed);
    const std::uint8_t id = frame[0];
    const std::uint8_t index = frame[1];
    const std::uint8_t count = frame[2];
    const FrameFlags flags{frame[3]};

    if (count == 0 || index >= count || !flags.isValid()) {
        buffers_.erase(id);
        throw ProtocolError(ProtocolError::malformed);
    }
    if (expire(now)) throw ProtocolError(ProtocolError::timeout);

    // Frame 0 starts afresh, replacing any unfinished message with the same id.
    if (index == 0) buffers_.insert_or_assign(id, Buffer{count, 0, flags, {}, now});

    const auto found = buffers_.find(id);
    if (found == buffers_.end()) throw ProtocolError(ProtocolError::gap);
    Buffer& buffer = found->second;
    // With count 3, next goes 0, 1, 2 and index 2 completes the message. A repeated or skipped
    // index, or a changed count or flags, ends it.
    if (buffer.next != index || buffer.count != count || buffer.flags != flags) {
        buffers_.erase(found);
        throw ProtocolError(ProtocolError::gap);
    }

    const auto slice = frame.subspan(static_cast<std::size_t>(Chunker::headerSize));
    // Checked before appending so an oversized message never grows the buffer.
    if (maximumSize_ < 0 || buffer.data.size() + slice.size() > static_cast<std::uint64_t>(maximumSize_)) {
        buffers_.erase(found);
        throw ProtocolError(ProtocolError::tooLarge);
    }
    buffer.data.insert(buffer.data.end(), slice.begin(), slice.end());

    if (index == count - 1) {
        // The data is moved out before the erase, which destroys what buffer refers to.
        Packet packet{std::move(buffer.data), buffer.flags};
        buffers_.erase(found);
        return packet;
    }
    buffer.next = static_cast<std::uint8_t>(index + 1);
    return std::nullopt;
}

// Age runs from a message's first frame; later frames do not extend it.
bool Reassembler::expire(double now) {
    const auto dropped =
        std::erase_if(buffers_, [now](const auto& entry) { return now - entry.second.started >= staleAfter; });
    return dropped > 0;
}

} // namespace rede
