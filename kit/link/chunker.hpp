#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/platform/crypto.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace rede {

// Cuts one payload into frames of [message id, index, count, flags, slice…].
namespace Chunker {

inline constexpr std::int64_t headerSize = 4;
inline constexpr std::int64_t minimumMTU = headerSize + 1;
inline constexpr std::int64_t maximumFrameCount = 255;

// Frames in index order. ProtocolError malformed for mtu < 5 or invalid flags;
// tooLarge when the payload needs more than 255 frames.
std::vector<crypto::Bytes> split(crypto::ByteView payload, FrameFlags flags, std::uint8_t messageID, std::int64_t mtu);

// The notification length to split for, from the link's maximum value length
// and the length the phone asked for, if any.
std::int64_t effectiveMTU(std::int64_t maximum, std::optional<std::int64_t> asked);

} // namespace Chunker

} // namespace rede
