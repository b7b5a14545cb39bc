#pragma once

#include "kit/link/frame_flags.hpp"
#include "kit/link/packet.hpp"
#include "kit/platform/crypto.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace rede {

// Joins the frames of one incoming channel back into whole payloads. Times are
// seconds of system uptime, passed in by the caller.
class Reassembler {
public:
    // A partial message older than this is dropped.
    static constexpr double staleAfter = 2.0;

    struct Buffer {
        std::uint8_t count = 0;
        std::uint8_t next = 0;
        FrameFlags flags;
        crypto::Bytes data;
        double started = 0;
    };

    explicit Reassembler(std::int64_t maximumSize) : maximumSize_(maximumSize) {}

    // The whole payload when `frame` completes a message, nothing while more frames
    // are due. Throws ProtocolError; the joiner stays usable afterwards.
    std::optional<Packet> accept(crypto::ByteView frame, double now);
    // Drops every partial message at least `staleAfter` old; true when any was dropped.
    bool expire(double now);
    void reset() { buffers_.clear(); }

    const std::map<std::uint8_t, Buffer>& buffers() const { return buffers_; }
    std::int64_t maximumSize() const { return maximumSize_; }

private:
    std::map<std::uint8_t, Buffer> buffers_;
    std::int64_t maximumSize_;
};

} // namespace rede
