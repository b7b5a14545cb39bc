/*
 * Pins the wire format and the refusal rules of the link cipher. Two ciphers made from one
 * NoiseKeys value play the two ends, so a message sealed by one is opened by the other. A sealed
 * message is a 4-byte direction label, an 8-byte big-endian counter, the ciphertext and a 16-byte
 * tag. Each cipher counts what it has sealed and remembers the highest counter it has opened, so
 * the order of seal and open calls in a test decides which counter a message carries and whether
 * it is a replay.
 */
#include "kit/link/chacha_session_cipher.hpp"

#include "kit/link/noise_keys.hpp"
#include "kit/model/protocol_error.hpp"
#include "support/protocol_error_of.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::protocolErrorOf;

using crypto::Bytes;
using crypto::SecretKey;

// Flag values 2 and 3 are the ones these tests seal with; 0, 1 and 4 are refused as malformed by
// both seal and open.
const FrameFlags sealed{2};
const FrameFlags sealedCompressed{3};

// The two keys and the session ID get different fill bytes, so a mix-up of the directions changes
// the ciphertext and fails a comparison.
NoiseKeys sampleKeys() {
    NoiseKeys keys;
    keys.iosToMac = SecretKey::fromBytes(Bytes(32, 0x01));
    keys.macToIOS = SecretKey::fromBytes(Bytes(32, 0x02));
    keys.sessionID.fill(0x03);
    return keys;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads bytes 4 to 11 with the most significant byte first. The shift binds tighter than the or,
// so bytes 0,0,0,0,0,0,1,2 give 1 * 256 + 2 = 258. The message must have at least 12 bytes.
std::uint64_t counterOf(const Bytes& sealedBytes) {
    std::uint64_t counter = 0;
    for (std::size_t i = 4; i < 12; ++i) counter = counter << 8 | sealedBytes[i];
    return counter;
}

// Reaches the end of the counter space without four billion seals.
class NearlyExhaustedCipher : public ChaChaSessionCipher {
public:
    using ChaChaSessionCipher::ChaChaSessionCipher;
    // sent_ holds the last counter used, so the next seal carries sent + 1.
    void jumpTo(std::uint64_t sent) { sent_ = sent; }
};

TEST(ChaChaSessionCipher, SealedLayoutIsLabelCounterCiphertextTag) {
    const NoiseKeys keys = sampleKeys();
    ChaChaSessionCipher mac = keys.makeCipher(LinkSide::mac);
    const Bytes plaintext = text("{\"k\":\"hb\"}");
    const Bytes first = mac.seal(plaintext, sealed);
    const Bytes second = mac.seal(plaintext, sealedCompressed);

    // The overhead of 28 is 4 label bytes, 8 counter bytes and 16 tag bytes.
    ASSERT_EQ(first.size(), plaintext.size() + 28);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4),
              Bytes(ChaChaSessionCipher::macToPhone.begin(), ChaChaSessionCipher::macToPhone.end()));
    // Counting starts at 1, since a receiver that has opened nothing stands at 0 and takes counter
    // 0 for a replay.
    EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(counterOf(second), 2u);
    EXPECT_EQ(mac.sent(), 2u);

    // Recomputed from the parts: the Mac seals with macToIOS, nonce = label ‖ counter,
    // additional data = the flag byte.
    crypto::Nonce12 nonce{};
    // The first 12 bytes of the message are the nonce as they stand, so the receiver needs nothing
    // beyond the message, its flags and the key.
    std::copy(first.begin(), first.begin() + 12, nonce.begin());
    const std::uint8_t ad = 2;
    const Bytes body = crypto::aeadSeal(keys.macToIOS.bytes(), nonce, plaintext, {&ad, 1});
    EXPECT_EQ(Bytes(first.begin() + 12, first.end()), body);
}

TEST(ChaChaSessionCipher, BothEndsOpenWhatTheOtherSeals) {
    const NoiseKeys keys = sampleKeys();
    ChaChaSessionCipher mac = keys.makeCipher(LinkSide::mac);
    ChaChaSessionCipher phone = keys.makeCipher(LinkSide::phone);
    EXPECT_EQ(mac.sendDirection(), phone.receiveDirection());
    EXPECT_EQ(phone.sendDirection(), mac.receiveDirection());
    EXPECT_NE(mac.sendDirection(), mac.receiveDirection());

    // The two directions interleave here, yet each keeps its own counter: after three rounds both
    // ends have received 3, not 6.
    for (int i = 0; i < 3; ++i) {
        const Bytes toPhone = text("snapshot " + std::to_string(i));
        EXPECT_EQ(phone.open(mac.seal(toPhone, sealed), sealed), toPhone);
        const Bytes toMac = text("hello " + std::to_string(i));
        EXPECT_EQ(mac.open(phone.seal(toMac, sealedCompressed), sealedCompressed), toMac);
    }
    EXPECT_EQ(phone.received(), 3u);
    EXPECT_EQ(mac.received(), 3u);
    // The empty payload seals to exactly the overhead.
    EXPECT_EQ(mac.seal({}, sealed).size(), 28u);
}

TEST(ChaChaSessionCipher, RefusesReplaysAndOldCountersButAllowsSkips) {
    const NoiseKeys keys = sampleKeys();
    ChaChaSessionCipher mac = keys.makeCipher(LinkSide::mac);
    ChaChaSessionCipher phone = keys.makeCipher(LinkSide::phone);
    std::vector<Bytes> messages;
    for (int i = 1; i <= 5; ++i) messages.push_back(mac.seal(text("m" + std::to_string(i)), sealed));

    EXPECT_EQ(phone.open(messages[0], sealed), text("m1"));
    EXPECT_EQ(protocolErrorOf([&] { phone.open(messages[0], sealed); }), ProtocolError::replay);
    EXPECT_EQ(phone.open(messages[4], sealed), text("m5")); // counter 5, skipping 2 to 4
    // Counter 3 was never opened, but it lies below 5. received() is the highest counter accepted,
    // not a count of messages, so skipped messages are lost for good.
    EXPECT_EQ(protocolErrorOf([&] { phone.open(messages[2], sealed); }), ProtocolError::replay);
    EXPECT_EQ(phone.received(), 5u);
}

TEST(ChaChaSessionCipher, OpenChecksInOrderAndChangesNothingOnFailure) {
    const NoiseKeys keys = sampleKeys();
    ChaChaSessionCipher mac = keys.makeCipher(LinkSide::mac);
    ChaChaSessionCipher phone = keys.makeCipher(LinkSide::phone);
    const Bytes good = mac.seal(text("payload"), sealed);

    Bytes exhausted = good;
    const Bytes twoToThe32 = {0, 0, 0, 1, 0, 0, 0, 0};
    // Writes 2^32 into the counter field, one more than the last usable counter 0xFFFFFFFF.
    std::copy(twoToThe32.begin(), twoToThe32.end(), exhausted.begin() + 4);
    Bytes ownLabel = good;
    // This label marks messages the phone sends, so the phone must refuse it on the way in.
    std::copy(phone.sendDirection().begin(), phone.sendDirection().end(), ownLabel.begin());
    Bytes zeroCounter = good;
    // Byte 11 is the lowest byte of the counter, which was 1, so clearing it gives counter 0.
    zeroCounter[11] = 0;

    struct Case {
        const char* name;
        Bytes bytes;
        FrameFlags flags;
        ProtocolError::Code error;
    };
    // The rows with a changed label or counter could not authenticate either. That they give a
    // protocol error instead of AuthenticationFailure shows that these checks come before
    // decryption.
    const std::vector<Case> cases = {
        {"flags 0", good, FrameFlags{0}, ProtocolError::malformed},
        {"flags 1", good, FrameFlags{1}, ProtocolError::malformed},
        {"flags 4", good, FrameFlags{4}, ProtocolError::malformed},
        {"27 bytes", Bytes(good.begin(), good.begin() + 27), sealed, ProtocolError::malformed},
        {"the receiver's own label", ownLabel, sealed, ProtocolError::malformed},
        {"counter 2^32 (before any decryption)", exhausted, sealed, ProtocolError::counterExhausted},
        {"counter 0", zeroCounter, sealed, ProtocolError::replay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(protocolErrorOf([&] { phone.open(c.bytes, c.flags); }), c.error);
        EXPECT_EQ(phone.received(), 0u);
    }

    // A side cannot open what it sealed itself.
    EXPECT_EQ(protocolErrorOf([&] { mac.open(good, sealed); }), ProtocolError::malformed);

    // Authentication failures are the crypto layer's, not protocol errors.
    EXPECT_THROW(phone.open(good, sealedCompressed), crypto::AuthenticationFailure); // flags are bound
    Bytes tampered = good;
    // Byte 12 is the first one after label and counter, so this flips a bit of the ciphertext.
    tampered[12] ^= 1;
    EXPECT_THROW(phone.open(tampered, sealed), crypto::AuthenticationFailure);
    Bytes otherCounter = good;
    // Counter 2 is new to the phone and passes the replay check. It fails later because the
    // counter is part of the nonce.
    otherCounter[11] = 2;
    EXPECT_THROW(phone.open(otherCounter, sealed), crypto::AuthenticationFailure);
    EXPECT_EQ(phone.received(), 0u);
    // The untouched message still opens, which would fail as a replay if one of the attempts above
    // had moved the received counter to 1.
    EXPECT_EQ(phone.open(good, sealed), text("payload"));
}

TEST(ChaChaSessionCipher, SealRefusesOtherFlagsAndStopsAtTheLastCounter) {
    const NoiseKeys keys = sampleKeys();
    // The sending key comes first and the receiving key second, so for the Mac that is macToIOS,
    // then iosToMac.
    NearlyExhaustedCipher mac(keys.macToIOS, keys.iosToMac, LinkSide::mac);
    for (std::uint8_t raw : {0, 1, 4, 255}) {
        SCOPED_TRACE(int{raw});
        EXPECT_EQ(protocolErrorOf([&] { mac.seal({}, FrameFlags{raw}); }), ProtocolError::malformed);
    }
    // A refused seal uses up no counter.
    EXPECT_EQ(mac.sent(), 0u);

    // The next seal gets 0xFFFFFFFE + 1 = 0xFFFFFFFF, the last counter; the one after it would
    // need 2^32.
    mac.jumpTo(0xFFFFFFFE);
    const Bytes last = mac.seal(text("last"), sealed);
    EXPECT_EQ(counterOf(last), 0xFFFFFFFFu);
    EXPECT_EQ(protocolErrorOf([&] { mac.seal(text("one more"), sealed); }), ProtocolError::counterExhausted);
    EXPECT_EQ(mac.sent(), 0xFFFFFFFFu);

    // The last counter itself is still accepted by the other end.
    ChaChaSessionCipher phone = keys.makeCipher(LinkSide::phone);
    EXPECT_EQ(phone.open(last, sealed), text("last"));
    EXPECT_EQ(phone.received(), 0xFFFFFFFFu);
}

// With one key for both directions the labels alone keep the nonces apart. Were they equal, both
// ends would seal their first message under the same key and nonce, which ChaCha20-Poly1305 does
// not tolerate.
TEST(ChaChaSessionCipher, CallerLabelsMustBeFourBytesAndDiffer) {
    const SecretKey key = SecretKey::fromBytes(Bytes(32, 9));
    const Bytes a = text("AAAA"), b = text("BBBB");
    EXPECT_EQ(protocolErrorOf([&] { ChaChaSessionCipher(key, text("AAA"), b); }), ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { ChaChaSessionCipher(key, a, text("BBBBB")); }), ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { ChaChaSessionCipher(key, a, a); }), ProtocolError::malformed);

    ChaChaSessionCipher left(key, a, b);
    ChaChaSessionCipher right(key, b, a);
    EXPECT_EQ(right.open(left.seal(text("one key"), sealed), sealed), text("one key"));
    EXPECT_EQ(protocolErrorOf([&] { left.open(left.seal(text("mine"), sealed), sealed); }), ProtocolError::malformed);
}

} // namespace
} // namespace rede
