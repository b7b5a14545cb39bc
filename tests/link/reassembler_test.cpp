/*
 * Feeds frames by hand and from Chunker into a Reassembler and checks the packets, the errors and
 * the partial messages left behind. Frames of one message share an id and must arrive in index
 * order, while different ids may interleave. accept returns a packet when the last frame arrives,
 * nothing while a message is incomplete, and throws ProtocolError on a fault. Time is passed in as
 * plain seconds, so expiry is tested without waiting. Much of the contract lies in what buffers()
 * holds after a failure, since one bad message must not cost the others.
 */
#include "kit/link/reassembler.hpp"

#include "kit/link/chunker.hpp"
#include "kit/model/protocol_error.hpp"

#include <gtest/gtest.h>

#include <set>

namespace rede {
namespace {

using crypto::Bytes;

// Lays out the four header bytes and then the body without checking them, so a test can build
// invalid headers. For example frame(1, 0, 3, 0, {'a', 'b'}) gives the bytes 1, 0, 3, 0, 'a', 'b'.
Bytes frame(std::uint8_t id, std::uint8_t index, std::uint8_t count, std::uint8_t flags, Bytes body = {}) {
    Bytes out(4 + body.size());
    out[0] = id;
    out[1] = index;
    out[2] = count;
    out[3] = flags;
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// Collects the ids in a set so that a comparison does not depend on the order in which the buffers
// are kept.
std::set<std::uint8_t> partialIDs(const Reassembler& joiner) {
    std::set<std::uint8_t> ids;
    for (const auto& [id, buffer] : joiner.buffers()) ids.insert(id);
    return ids;
}

// An empty result means the frame was accepted, whether or not it completed a packet, and that
// packet is discarded. Exceptions other than ProtocolError pass through and fail the test.
std::optional<ProtocolError::Code> acceptError(Reassembler& joiner, const Bytes& bytes, double now) {
    try {
        joiner.accept(bytes, now);
    } catch (const ProtocolError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Each fault is sent for message 1 while messages 1 (frame 0 of 3, 2 bytes) and
// 2 (frame 0 of 2) are in progress: which partial messages survive is part of the contract.
TEST(Reassembler, FailureMatrixDropsOnlyWhatItMust) {
    struct Case {
        const char* name;
        Bytes frame;
        ProtocolError::Code error;
        std::set<std::uint8_t> survivors;
    };
    // The survivors follow from what could be read. Below four bytes the header is not used at
    // all, so message 1 survives although the first byte is 1. With a full header, a fault drops
    // the message it names. A gap for id 3 drops nothing because no such message was begun.
    const std::vector<Case> cases = {
        {"shorter than a header", {1, 1, 3}, ProtocolError::malformed, {1, 2}},
        {"empty frame", {}, ProtocolError::malformed, {1, 2}},
        {"count 0", frame(1, 1, 0, 0), ProtocolError::malformed, {2}},
        {"index not below count", frame(1, 3, 3, 0), ProtocolError::malformed, {2}},
        {"flags above 3", frame(1, 1, 3, 4), ProtocolError::malformed, {2}},
        {"no message for a later frame", frame(3, 1, 3, 0, {9}), ProtocolError::gap, {1, 2}},
        {"skipped index", frame(1, 2, 3, 0, {9}), ProtocolError::gap, {2}},
        {"other count", frame(1, 1, 4, 0, {9}), ProtocolError::gap, {2}},
        {"other flags", frame(1, 1, 3, 1, {9}), ProtocolError::gap, {2}},
        {"past the size limit", frame(1, 1, 3, 0, Bytes(9, 7)), ProtocolError::tooLarge, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new joiner for each case keeps one failure from affecting the next. With a limit of
        // 10, the two bytes already held plus the nine of the last case make 11 and go over.
        Reassembler joiner(10);
        ASSERT_FALSE(joiner.accept(frame(1, 0, 3, 0, {'a', 'b'}), 0.0));
        ASSERT_FALSE(joiner.accept(frame(2, 0, 2, 0, {'x'}), 0.0));
        // At 0.5 seconds both messages are still fresh, so no timeout can hide the error being
        // tested.
        EXPECT_EQ(acceptError(joiner, c.frame, 0.5), c.error);
        EXPECT_EQ(partialIDs(joiner), c.survivors);
        // The joiner stays usable: message 2 still completes when it survived.
        if (c.survivors.contains(2)) {
            const auto packet = joiner.accept(frame(2, 1, 2, 0, {'y'}), 0.6);
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->data, (Bytes{'x', 'y'}));
        }
    }
}

TEST(Reassembler, RepeatingAFrameDropsTheMessageButRepeatingTheFirstRestartsIt) {
    Reassembler joiner(100);
    joiner.accept(frame(5, 0, 3, 2, {'a'}), 0);
    joiner.accept(frame(5, 1, 3, 2, {'b'}), 0);
    // After frames 0 and 1 the joiner expects index 2, so a second frame 1 is a gap and costs the
    // whole message.
    EXPECT_EQ(acceptError(joiner, frame(5, 1, 3, 2, {'b'}), 0), ProtocolError::gap);
    EXPECT_TRUE(joiner.buffers().empty());

    joiner.accept(frame(5, 0, 3, 2, {'a'}), 0);
    joiner.accept(frame(5, 1, 3, 2, {'b'}), 0);
    // A new frame 0 throws away what was joined, with its own count and flags.
    joiner.accept(frame(5, 0, 2, 3, {'c'}), 0);
    // The restart set the count to 2, so index 1 is now the last frame. Under the old count of 3
    // the message would still be open.
    const auto packet = joiner.accept(frame(5, 1, 2, 3, {'d'}), 0);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, (Packet{{'c', 'd'}, FrameFlags{3}}));
}

TEST(Reassembler, InterleavedMessagesBothComplete) {
    const Bytes first(50, 0x11), second(70, 0x22);
    // Each 24-byte frame includes the 4-byte header and so carries 20 bytes of body: 50 bytes need
    // three frames and 70 need four.
    const auto a = Chunker::split(first, FrameFlags::encrypted, 1, 24);
    const auto b = Chunker::split(second, FrameFlags::none, 2, 24);
    Reassembler joiner(4096);
    std::vector<Packet> done;
    // The loop runs to the longer list, and the bounds checks skip the message that has run out of
    // frames.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < b.size())
            if (auto p = joiner.accept(b[i], 0)) done.push_back(*p);
        if (i < a.size())
            if (auto p = joiner.accept(a[i], 0)) done.push_back(*p);
    }
    ASSERT_EQ(done.size(), 2u);
    // The second message is fed first in each round, yet the first one finishes earlier because it
    // has one frame fewer.
    EXPECT_EQ(done[0], (Packet{first, FrameFlags::encrypted}));
    EXPECT_EQ(done[1], (Packet{second, FrameFlags::none}));
    EXPECT_TRUE(joiner.buffers().empty());
}

TEST(Reassembler, SizeLimitIsInclusive) {
    // Limit 0 admits just the empty message, which must still travel as a frame for the packet to
    // appear.
    for (std::int64_t limit : {0, 1, 4096}) {
        SCOPED_TRACE(limit);
        const auto exact = Chunker::split(Bytes(static_cast<std::size_t>(limit), 1), FrameFlags::none, 0, 185);
        Reassembler joiner(limit);
        std::optional<Packet> packet;
        // Each call overwrites packet, so what remains is the answer to the last frame, the one
        // that completes the message.
        for (const auto& f : exact) packet = joiner.accept(f, 0);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->data.size(), static_cast<std::size_t>(limit));

        const auto over = Chunker::split(Bytes(static_cast<std::size_t>(limit) + 1, 1), FrameFlags::none, 0, 185);
        std::optional<ProtocolError::Code> error;
        // Stops at the first error, because going on would overwrite it with the result of a later
        // frame.
        for (const auto& f : over)
            if ((error = acceptError(joiner, f, 0))) break;
        EXPECT_EQ(error, ProtocolError::tooLarge);
        EXPECT_TRUE(joiner.buffers().empty());
    }
}

TEST(Reassembler, StaleMessagesExpireAfterTwoSecondsFromTheirFirstFrame) {
    Reassembler joiner(100);
    joiner.accept(frame(1, 0, 3, 0, {'a'}), 10.0);
    // A later frame does not renew the start time.
    joiner.accept(frame(1, 1, 3, 0, {'b'}), 11.5);
    // The age is 1.999 seconds here and exactly 2 at 12.0, which already counts as stale. Had the
    // frame at 11.5 renewed the start, the message would live until 13.5.
    EXPECT_FALSE(joiner.expire(11.999));
    EXPECT_EQ(partialIDs(joiner), (std::set<std::uint8_t>{1}));
    EXPECT_TRUE(joiner.expire(12.0));
    EXPECT_TRUE(joiner.buffers().empty());
    // expire reports whether it dropped something, so a second call at the same time returns
    // false.
    EXPECT_FALSE(joiner.expire(12.0));

    // A restart renews it.
    joiner.accept(frame(1, 0, 3, 0, {'a'}), 20.0);
    joiner.accept(frame(1, 0, 3, 0, {'a'}), 21.0);
    // Counted from the restart at 21.0 the age is 1.5 seconds. From the first start at 20.0 it
    // would be 2.5 and already stale.
    EXPECT_FALSE(joiner.expire(22.5));
    EXPECT_TRUE(joiner.expire(23.0));
}

TEST(Reassembler, AnyFrameAfterAnExpiryIsATimeoutAndIsNotApplied) {
    Reassembler joiner(100);
    joiner.accept(frame(1, 0, 2, 0, {'a'}), 10.0);
    joiner.accept(frame(2, 0, 2, 0, {'x'}), 11.0);

    // Still alive at t + 1.999: a frame of another id is taken.
    EXPECT_FALSE(joiner.accept(frame(3, 0, 2, 0, {'p'}), 11.999));
    // At t + 2.0 a frame of any id is refused; only the stale message goes.
    EXPECT_EQ(acceptError(joiner, frame(2, 1, 2, 0, {'y'}), 12.0), ProtocolError::timeout);
    // Message 1 began at 10.0 and is two seconds old. Message 2 is one second old and message 3
    // has just begun, so both stay.
    EXPECT_EQ(partialIDs(joiner), (std::set<std::uint8_t>{2, 3}));
    // Message 2 was left as it was, so its frame can be sent again.
    const auto packet = joiner.accept(frame(2, 1, 2, 0, {'y'}), 12.1);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->data, (Bytes{'x', 'y'}));

    // A frame 0 that meets an expiry is not started either.
    EXPECT_EQ(acceptError(joiner, frame(4, 0, 2, 0, {'q'}), 14.0), ProtocolError::timeout);
    // Message 3 began at 11.999 and is stale at 14.0, message 2 was completed at 12.1, and message
    // 4 was refused, so nothing is left.
    EXPECT_TRUE(joiner.buffers().empty());
}

TEST(Reassembler, MalformedHeadersAreCheckedBeforeExpiry) {
    Reassembler joiner(100);
    joiner.accept(frame(1, 0, 2, 0, {'a'}), 0.0);
    // Message 1 is five seconds old and would expire, but the short frame is rejected first and
    // the stale message stays in place.
    EXPECT_EQ(acceptError(joiner, {1, 2, 3}, 5.0), ProtocolError::malformed);
    EXPECT_EQ(partialIDs(joiner), (std::set<std::uint8_t>{1}));
    // reset drops partial messages whatever their age and needs no time.
    joiner.reset();
    EXPECT_TRUE(joiner.buffers().empty());
}

} // namespace
} // namespace rede
