/*
 * Checks the wire form of pairing messages: a version byte, a kind byte, then a body whose
 * permitted length depends on the kind. message() builds raw bytes without going through the
 * encoder, so decode() can be fed lengths and kinds that a correct sender would not produce. Rows
 * that decode are encoded again and must give the same bytes. A second test ties each failure code
 * to its one-byte body.
 */
#include "kit/link/pairing_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rede {
namespace {

// The braces make a list of two bytes; parentheses would mean a count and a fill value instead.
// The total size is bodyLength + 2.
crypto::Bytes message(std::uint8_t version, std::uint8_t kind, std::size_t bodyLength, std::uint8_t fill = 0xAB) {
    crypto::Bytes bytes{version, kind};
    bytes.insert(bytes.end(), bodyLength, fill);
    return bytes;
}

struct DecodeCase {
    std::string label;
    crypto::Bytes bytes;
    std::optional<PairingFailure::Code> failure; // none: decodes
};

TEST(PairingMessage, DecodingFollowsSizeThenVersionThenKindThenBody) {
    using enum PairingFailureCode;
    using K = PairingMessage::Kind;
    auto raw = [](K kind) { return static_cast<std::uint8_t>(kind); };
    // Several rows hold two faults to show which one wins: 513 bytes with version 2 fail on size,
    // and version 2 with a short hs1 body fails on version. An unknown kind is reported as version
    // too. The hs1 and hs2 bodies have minimum lengths, 97 and 49, up to 512 bytes in total, while
    // sas and error bodies must match exactly.
    const std::vector<DecodeCase> cases = {
        {"empty", {}, malformed},
        {"one byte", {0x01}, malformed},
        {"513 bytes with a bad version still fails on size", message(0x02, raw(K::hs1), 511), malformed},
        {"512 bytes of hs1", message(0x01, raw(K::hs1), 510), std::nullopt},
        {"error without body", {0x01, 0x7F}, malformed},
        {"version 2", message(0x02, raw(K::hs1), 96), version},
        {"unknown kind 03", message(0x01, 0x03, 5), version},
        {"unknown kind 00", message(0x01, 0x00, 1), version},
        {"hs1 of 96", message(0x01, raw(K::hs1), 96), malformed},
        {"hs1 of 97", message(0x01, raw(K::hs1), 97), std::nullopt},
        {"hs2 of 48", message(0x01, raw(K::hs2), 48), malformed},
        {"hs2 of 49", message(0x01, raw(K::hs2), 49), std::nullopt},
        {"sas1 of 31", message(0x01, raw(K::sas1), 31), malformed},
        {"sas1 of 32", message(0x01, raw(K::sas1), 32), std::nullopt},
        {"sas1 of 33", message(0x01, raw(K::sas1), 33), malformed},
        {"sas2 of 63", message(0x01, raw(K::sas2), 63), malformed},
        {"sas2 of 64", message(0x01, raw(K::sas2), 64), std::nullopt},
        {"sas2 of 65", message(0x01, raw(K::sas2), 65), malformed},
        {"sas3 of 15", message(0x01, raw(K::sas3), 15), malformed},
        {"sas3 of 16", message(0x01, raw(K::sas3), 16), std::nullopt},
        {"sas4 of 16", message(0x01, raw(K::sas4), 16), std::nullopt},
        {"sas4 of 17", message(0x01, raw(K::sas4), 17), malformed},
        {"error of 2", message(0x01, raw(K::error), 2), malformed},
        {"error with an unknown failure byte", {0x01, 0x7F, 0x09}, std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.failure) {
            try {
                PairingMessage::decode(c.bytes);
                ADD_FAILURE() << "decoded";
            } catch (const PairingFailure& failure) {
                EXPECT_EQ(failure.code(), *c.failure) << failure.describe();
            }
        } else {
            const PairingMessage decoded = PairingMessage::decode(c.bytes);
            EXPECT_EQ(static_cast<std::uint8_t>(decoded.kind), c.bytes[1]);
            EXPECT_EQ(decoded.body, crypto::Bytes(c.bytes.begin() + 2, c.bytes.end()));
            // The round trip also holds for failure byte 0x09, which has no PairingFailure:
            // decode() keeps it as a plain body and leaves its meaning to fromRaw().
            EXPECT_EQ(decoded.encoded(), c.bytes);
        }
    }
}

TEST(PairingMessage, FailureMessagesCarryTheRawValue) {
    EXPECT_EQ(PairingMessage(PairingFailure(PairingFailure::closed)).encoded(), (crypto::Bytes{0x01, 0x7F, 0x03}));
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int raw = 0; raw <= 255; ++raw) {
        const auto failure = PairingFailure::fromRaw(static_cast<std::uint8_t>(raw));
        EXPECT_EQ(failure.has_value(), raw >= 1 && raw <= 8) << raw;
        if (failure) {
            EXPECT_EQ(PairingMessage(*failure).body, crypto::Bytes{static_cast<std::uint8_t>(raw)});
        }
    }
    // The raw numbers travel between devices, so these two are pinned by value: renumbering the
    // codes would change what a peer reads.
    EXPECT_EQ(PairingFailure::fromRaw(5)->code(), PairingFailure::tooManyAttempts);
    EXPECT_EQ(PairingFailure::fromRaw(8)->code(), PairingFailure::sasTimeout);
}

} // namespace
} // namespace rede
