// Frames as a phone writes them, through the reassembler; and any payload through
// the chunker and back.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/chunker.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/model/protocol_error.hpp"

#include <algorithm>
#include <map>
#include <variant>

using namespace rede;

namespace {

constexpr std::int64_t controlLimit = 4096;

// The joining rules written out step by step, straight from the frame format,
// as a second opinion on every frame.
struct JoinModel {
    // One message still being joined, keyed by its id. `started` is set by frame 0 and not renewed
    // by later frames, so the two-second limit covers the whole message, not the pause between
    // frames.
    struct Partial {
        std::uint8_t count, next, flags;
        crypto::Bytes data;
        double started;
    };
    using Outcome = std::variant<std::monostate, Packet, ProtocolError::Code>;

    std::map<std::uint8_t, Partial> partials;
    std::int64_t maximumSize;

    Outcome accept(crypto::ByteView frame, double now) {
        if (frame.size() < 4) return ProtocolError::malformed;
        const std::uint8_t id = frame[0], index = frame[1], count = frame[2], flags = frame[3];
        // This comes before the timeout sweep, so a bad header drops only the partial under its
        // own id and leaves stale ones for the next well-formed frame.
        if (count == 0 || index >= count || flags > 3) {
            partials.erase(id);
            return ProtocolError::malformed;
        }
        // One stale partial costs the current frame too, whatever its id: with id 7 started at 0,
        // a first frame for id 8 at 2.0 returns timeout and is not stored.
        if (std::erase_if(partials, [now](const auto& p) { return now - p.second.started >= 2.0; }) > 0)
            return ProtocolError::timeout;
        // Index 0 starts over, silently replacing an unfinished partial with the same id.
        if (index == 0) partials[id] = Partial{count, 0, flags, {}, now};
        const auto found = partials.find(id);
        if (found == partials.end()) return ProtocolError::gap;
        Partial& p = found->second;
        if (p.next != index || p.count != count || p.flags != flags) {
            partials.erase(found);
            return ProtocolError::gap;
        }
        p.data.insert(p.data.end(), frame.begin() + 4, frame.end());
        // Checked after appending and before completion, so exactly maximumSize bytes pass and a
        // last frame that goes over is still refused.
        if (static_cast<std::int64_t>(p.data.size()) > maximumSize) {
            partials.erase(found);
            return ProtocolError::tooLarge;
        }
        if (index == count - 1) {
            Packet packet{std::move(p.data), FrameFlags{p.flags}};
            partials.erase(found);
            return packet;
        }
        // Cannot wrap: index is below count - 1 here, so at most 253 becomes 254.
        p.next = static_cast<std::uint8_t>(index + 1);
        return std::monostate{};
    }
};

// Input: records of [length][clock step][frame bytes…].
void reassemble(std::span<const std::uint8_t> input) {
    Reassembler joiner(controlLimit);
    JoinModel model{{}, controlLimit};
    double now = 0;
    std::size_t i = 0;
    while (i + 2 <= input.size()) {
        const std::size_t length = std::min<std::size_t>(input[i], input.size() - i - 2);
        // A step is at most 255/128, just under 2 seconds, so a timeout takes at least two steps;
        // two of 128 reach 2.0 exactly.
        now += input[i + 1] / 128.0;
        const auto frame = input.subspan(i + 2, length);
        i += 2 + length;
        // Stays monostate when the joiner takes the frame but has no whole packet yet.
        JoinModel::Outcome outcome;
        try {
            if (auto packet = joiner.accept(frame, now)) outcome = std::move(*packet);
        } catch (const ProtocolError& error) {
            outcome = error.code();
        }
        // This call also advances the model, so it must run exactly once for each frame.
        REDE_FUZZ_CHECK(outcome == model.accept(frame, now));
        // Equal sizes, plus finding each joiner id in the model below, mean neither side holds a
        // partial the other lacks.
        REDE_FUZZ_CHECK(joiner.buffers().size() == model.partials.size());
        for (const auto& [id, buffer] : joiner.buffers()) {
            const auto found = model.partials.find(id);
            REDE_FUZZ_CHECK(found != model.partials.end());
            const JoinModel::Partial& p = found->second;
            REDE_FUZZ_CHECK(buffer.count == p.count && buffer.next == p.next && buffer.flags.rawValue == p.flags &&
                            buffer.data == p.data && buffer.started == p.started);
        }
    }
}

// What the chunker cuts, a reassembler joins back to the same bytes.
void roundTrip(std::span<const std::uint8_t> input) {
    if (input.size() < 3) return;
    const std::int64_t mtu = Chunker::minimumMTU + input[0];
    const FrameFlags flags{static_cast<std::uint8_t>(input[1] % 4)};
    const std::uint8_t id = input[2];
    const auto payload = input.subspan(3);
    std::vector<crypto::Bytes> frames;
    try {
        frames = Chunker::split(payload, flags, id, mtu);
    } catch (const ProtocolError& error) {
        REDE_FUZZ_CHECK(error.code() == ProtocolError::tooLarge);
        // The frame count is one byte, so refusal is right only past 255 full frames: with 16
        // payload bytes in each, 4080 bytes must still be split.
        REDE_FUZZ_CHECK(payload.size() > 255 * static_cast<std::size_t>(mtu - Chunker::headerSize));
        return;
    }
    REDE_FUZZ_CHECK(!frames.empty() && frames.size() <= 255);
    // Well above controlLimit, so payloads over 4096 bytes can be joined as well.
    Reassembler joiner(1 << 20);
    std::optional<Packet> packet;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        // No frame before the last may complete the packet.
        REDE_FUZZ_CHECK(!packet);
        REDE_FUZZ_CHECK(frames[n].size() <= static_cast<std::size_t>(mtu));
        if (n + 1 < frames.size()) REDE_FUZZ_CHECK(frames[n].size() == static_cast<std::size_t>(mtu));
        packet = joiner.accept(frames[n], 0);
    }
    REDE_FUZZ_CHECK(packet.has_value());
    REDE_FUZZ_CHECK(packet->flags == flags);
    REDE_FUZZ_CHECK(std::equal(packet->data.begin(), packet->data.end(), payload.begin(), payload.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::bytes(data, size);
    reassemble(input);
    roundTrip(input);
    return 0;
}
