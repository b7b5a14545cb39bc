// Frames as a phone writes them, through the reassembler; and any payload through
// the chunker and back.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/chunker.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/model/protocol_error.hpp"

#include <algorithm>

using namespace rede;

namespace {

constexpr std::int64_t controlLimit = 4096;

// Input: records of [length][clock step][frame bytes…].
void reassemble(std::span<const std::uint8_t> input) {
    Reassembler joiner(controlLimit);
    double now = 0;
    std::size_t i = 0;
    while (i + 2 <= input.size()) {
        const std::size_t length = std::min<std::size_t>(input[i], input.size() - i - 2);
        now += input[i + 1] / 128.0;
        const auto frame = input.subspan(i + 2, length);
        i += 2 + length;
        try {
            if (auto packet = joiner.accept(frame, now)) {
                REDE_FUZZ_CHECK(packet->flags.isValid());
                REDE_FUZZ_CHECK(packet->data.size() <= static_cast<std::size_t>(controlLimit));
            }
        } catch (const ProtocolError&) {
        }
        for (const auto& [id, buffer] : joiner.buffers()) {
            REDE_FUZZ_CHECK(buffer.data.size() <= static_cast<std::size_t>(controlLimit));
            REDE_FUZZ_CHECK(buffer.next < buffer.count);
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
        REDE_FUZZ_CHECK(payload.size() > 255 * static_cast<std::size_t>(mtu - Chunker::headerSize));
        return;
    }
    REDE_FUZZ_CHECK(!frames.empty() && frames.size() <= 255);
    Reassembler joiner(1 << 20);
    std::optional<Packet> packet;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        REDE_FUZZ_CHECK(!packet);
        REDE_FUZZ_CHECK(frames[n].size() <= static_cast<std::size_t>(mtu));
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
