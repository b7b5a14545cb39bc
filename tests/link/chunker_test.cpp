/*
 * Checks how a payload is cut into frames that fit an MTU and how Reassembler joins them again. A
 * frame starts with four bytes: the number given by the caller, the frame's index, the frame count
 * and the flags. That leaves mtu - 4 bytes for payload, and a message has at most 255 frames.
 * effectiveMTU is tested apart from this, as the choice of the length that split can then be
 * given.
 */
#include "kit/link/chunker.hpp"

#include "kit/link/reassembler.hpp"
#include "kit/model/protocol_error.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rede {
namespace {

using crypto::Bytes;

// i * 7 alone would repeat every 256 bytes, and the i / 251 term breaks that: byte 0 is 0, while
// byte 256 is 1792 + 1, which is 1 modulo 256. Frames joined in the wrong order therefore show up.
Bytes pattern(std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Returns the code split throws. When it throws nothing, the test is marked failed and the result
// is a code that no test here expects.
ProtocolError::Code splitError(crypto::ByteView payload, FrameFlags flags, std::int64_t mtu) {
    try {
        Chunker::split(payload, flags, 0, mtu);
    } catch (const ProtocolError& error) {
        return error.code();
    }
    ADD_FAILURE() << "split did not throw";
    return ProtocolError::invalidTask;
}

TEST(Chunker, SplitThenJoinRoundTripsAcrossMtusAndBoundaryLengths) {
    for (std::int64_t mtu : {5, 23, 185, 512}) {
        const auto c = static_cast<std::size_t>(mtu - 4);
        // c is the payload per frame. The lengths sit on both sides of each limit: for mtu 185, c
        // is 181, so 181 bytes fill one frame, 182 need two, 46155 fill all 255 and 46156 are too
        // many.
        for (std::size_t length : {std::size_t{0}, c, c + 1, 255 * c, 255 * c + 1}) {
            SCOPED_TRACE("mtu " + std::to_string(mtu) + ", length " + std::to_string(length));
            const Bytes payload = pattern(length);
            const FrameFlags flags{3};
            if (length > 255 * c) {
                EXPECT_EQ(splitError(payload, flags, mtu), ProtocolError::tooLarge);
                continue;
            }
            const auto frames = Chunker::split(payload, flags, 42, mtu);
            // Division rounded up: 182 bytes at 181 per frame give (182 + 180) / 181 = 2. An empty
            // payload would come out as 0 but still takes one frame.
            const std::size_t expectedCount = length == 0 ? 1 : (length + c - 1) / c;
            ASSERT_EQ(frames.size(), expectedCount);

            Reassembler joiner(1 << 20);
            std::optional<Packet> packet;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const auto& frame = frames[i];
                ASSERT_GE(frame.size(), 4u);
                EXPECT_EQ(frame[0], 42);
                EXPECT_EQ(frame[1], i);
                EXPECT_EQ(frame[2], expectedCount);
                EXPECT_EQ(frame[3], 3);
                // Every frame but the last is full.
                if (i + 1 < frames.size()) {
                    EXPECT_EQ(frame.size(), static_cast<std::size_t>(mtu));
                }
                EXPECT_LE(frame.size(), static_cast<std::size_t>(mtu));
                // Checked before each accept, so a packet that appears before the last frame fails
                // the test.
                EXPECT_FALSE(packet);
                packet = joiner.accept(frame, 0);
            }
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->data, payload);
            EXPECT_EQ(packet->flags, flags);
        }
    }
}

TEST(Chunker, EmptyPayloadIsOneHeaderOnlyFrame) {
    const auto frames = Chunker::split({}, FrameFlags::encrypted, 9, 20);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{9, 0, 1, 2}));
}

TEST(Chunker, SmallestMtuCarriesOneBytePerFrame) {
    const auto frames = Chunker::split(pattern(255), FrameFlags::none, 0, 5);
    ASSERT_EQ(frames.size(), 255u);
    // The index counts from 0 and the total from 1, so the last of 255 frames carries 254 and 255,
    // which keeps both within one byte.
    EXPECT_EQ(frames.back(), (Bytes{0, 254, 255, 0, pattern(255).back()}));
    EXPECT_EQ(splitError(pattern(256), FrameFlags::none, 5), ProtocolError::tooLarge);
}

TEST(Chunker, RefusesBadMtuAndFlags) {
    const Bytes payload = pattern(10);
    // An mtu of 4 holds the header and no payload, so 5 is the smallest that works.
    EXPECT_EQ(splitError(payload, FrameFlags::none, 4), ProtocolError::malformed);
    EXPECT_EQ(splitError(payload, FrameFlags::none, 0), ProtocolError::malformed);
    EXPECT_EQ(splitError(payload, FrameFlags::none, -1), ProtocolError::malformed);
    // Subtracting 4 from the lowest 64-bit value would itself overflow, so the mtu has to be
    // checked before the subtraction.
    EXPECT_EQ(splitError(payload, FrameFlags::none, std::numeric_limits<std::int64_t>::min()),
              ProtocolError::malformed);
    EXPECT_EQ(splitError(payload, FrameFlags{4}, 20), ProtocolError::malformed);
    // The flags are checked even when there is no payload to split.
    EXPECT_EQ(splitError({}, FrameFlags{0xFF}, 20), ProtocolError::malformed);
}

TEST(Chunker, HugeMtuFromThePhoneDoesNotOverflow) {
    // 255 × (mtu − 4) would overflow a 64-bit integer for these.
    const Bytes payload = pattern(1000);
    // The third value is the smallest mtu that overflows: mtu - 4 is max / 255 + 1, and 255 times
    // that is just above max.
    for (std::int64_t mtu : {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 62,
                             std::numeric_limits<std::int64_t>::max() / 255 + 5}) {
        SCOPED_TRACE(mtu);
        const auto frames = Chunker::split(payload, FrameFlags::none, 1, mtu);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].size(), payload.size() + 4);
    }
}

TEST(Chunker, EffectiveMtuPrefersTheSmallerUsableLength) {
    struct Case {
        std::int64_t maximum;
        std::optional<std::int64_t> asked;
        std::int64_t expected;
    };
    // The asked length counts only if it exceeds the 4 header bytes. An unusable maximum such as 3
    // gives way to a usable 100, but with nothing usable asked it is returned as it is, and split
    // would then refuse it.
    const Case cases[] = {
        {185, std::nullopt, 185},
        {185, 4, 185},
        {185, 100, 100},
        {185, 512, 185},
        {185, 5, 5},
        {3, 100, 100},
        {3, std::nullopt, 3},
        {3, 4, 3},
        {185, std::numeric_limits<std::int64_t>::max(), 185},
        {185, std::numeric_limits<std::int64_t>::min(), 185},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maximum) + " / " + (c.asked ? std::to_string(*c.asked) : "none"));
        EXPECT_EQ(Chunker::effectiveMTU(c.maximum, c.asked), c.expected);
    }
}

} // namespace
} // namespace rede
