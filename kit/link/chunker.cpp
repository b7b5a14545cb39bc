/*
 * Splits a payload into numbered frames that each fit the link's notification length, and picks
 * that length. The result of effectiveMTU is meant as the mtu of split, which checks it again.
 */
#include "kit/link/chunker.hpp"

#include "kit/model/protocol_error.hpp"

#include <algorithm>

namespace rede {

std::vector<crypto::Bytes> Chunker::split(crypto::ByteView payload, FrameFlags flags, std::uint8_t messageID,
                                          std::int64_t mtu) {
    // The smallest accepted mtu leaves one payload byte per frame, so chunk is at least 1 and the
    // divisions below are defined.
    if (mtu < minimumMTU || !flags.isValid()) throw ProtocolError(ProtocolError::malformed);
    // The mtu may come from the phone, so it is never multiplied: the frame count
    // is derived by division and checked against the header's one-byte field.
    const auto chunk = static_cast<std::uint64_t>(mtu - headerSize);
    const std::uint64_t length = payload.size();
    // Rounds up: 10 bytes at mtu 8 give chunk 4 and 3 frames of 4, 4 and 2 bytes. An empty payload
    // still yields one frame, holding just the header.
    const std::uint64_t count = std::max<std::uint64_t>(1, length / chunk + (length % chunk != 0 ? 1 : 0));
    if (count > static_cast<std::uint64_t>(maximumFrameCount)) throw ProtocolError(ProtocolError::tooLarge);

    std::vector<crypto::Bytes> frames;
    frames.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t begin = index * chunk; // ≤ length, so no overflow
        const std::uint64_t end = begin + std::min(chunk, length - begin);
        crypto::Bytes frame;
        frame.reserve(static_cast<std::size_t>(headerSize + (end - begin)));
        frame.push_back(messageID);
        frame.push_back(static_cast<std::uint8_t>(index));
        frame.push_back(static_cast<std::uint8_t>(count));
        frame.push_back(flags.rawValue);
        frame.insert(frame.end(), payload.begin() + static_cast<std::ptrdiff_t>(begin),
                     payload.begin() + static_cast<std::ptrdiff_t>(end));
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A length below the minimum counts as not given: maximum 100 with asked 3 gives 100. If neither
// is usable, maximum comes back as it is and split refuses it.
std::int64_t Chunker::effectiveMTU(std::int64_t maximum, std::optional<std::int64_t> asked) {
    if (!asked || *asked < minimumMTU) return maximum;
    if (maximum < minimumMTU) return *asked;
    return std::min(maximum, *asked);
}

} // namespace rede
