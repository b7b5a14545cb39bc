/*
 * Feeds a phone's PairingInitiator single messages, without framing, and checks which ones it
 * accepts in which state. Replies come from a real PairingResponder through fromMac, and some are
 * then altered, repeated or given to the wrong initiator. In a comparison, start leads to sas2,
 * handling that gives sas3, and the sas4 that follows opens the commitment and sets the code. A
 * refused message throws a PairingFailure, and two of the tests go on to show that the exchange
 * still works afterwards.
 */
#include "kit/link/pairing_crypto.hpp"
#include "kit/link/pairing_initiator.hpp"
#include "kit/link/pairing_responder.hpp"
#include "support/pairing_harness.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::bytesOf;
using test::failureOf;
using enum PairingFailureCode;
using Kind = PairingMessage::Kind;

class PairingInitiatorTest : public ::testing::Test {
protected:
    crypto::SystemRandom random;
    crypto::Curve25519PrivateKey mac = crypto::Curve25519PrivateKey::generate(random);
    crypto::Curve25519PrivateKey phone = crypto::Curve25519PrivateKey::generate(random);
    PeerInfo info = test::macInfo(mac.publicKey());
    PairingResponder responder{mac, {}, random};

    PairingInitiator sasInitiator() { return PairingInitiator(phone, {}, info, PairingMode::sas, {}, random); }

    PairingMessage fromMac(const PairingMessage& message, double now = 0) {
        std::optional<PairingResult> result = responder.handle(message.kind, message.body, info, "Mac", now);
        EXPECT_TRUE(result.has_value());
        // The missing result is already recorded as a failure; the empty message lets the test run
        // on.
        return result ? result->message : PairingMessage();
    }
};

TEST_F(PairingInitiatorTest, CreationChecksWhatTheModeNeeds) {
    const crypto::Bytes key = bytesOf(mac.publicKey());
    const crypto::Bytes otherKey = bytesOf(phone.publicKey());
    const SecretBytes secret(crypto::Bytes(16, 1));
    // The key id in info belongs to the Mac's key, so another key must be refused even with a
    // secret of the right length.
    EXPECT_EQ(failureOf([&] { PairingInitiator(phone, otherKey, info, PairingMode::qr, secret, random); }), malformed);
    EXPECT_EQ(failureOf([&] { PairingInitiator(phone, otherKey, info, PairingMode::session, {}, random); }), malformed);
    EXPECT_EQ(failureOf([&] {
                  PairingInitiator(phone, key, info, PairingMode::qr, SecretBytes(crypto::Bytes(15, 1)), random);
              }),
              malformed);
    EXPECT_EQ(failureOf([&] {
                  PairingInitiator(phone, crypto::Bytes(key.begin(), key.end() - 1), info, PairingMode::session, {},
                                   random);
              }),
              malformed);
    // The same kind of arguments with nothing wrong in them, which ties the refusals above to the
    // one changed value.
    EXPECT_NO_THROW(PairingInitiator(phone, key, info, PairingMode::qr, secret, random));
    EXPECT_NO_THROW(PairingInitiator(phone, {}, info, PairingMode::sas, {}, random));

    PairingInitiator session(phone, key, info, PairingMode::session, {}, random);
    EXPECT_TRUE(session.handshakePayload(mac.publicKey(), "Ann").empty());
    const PairingMessage hello = session.start("Ann");
    EXPECT_EQ(hello.kind, Kind::hs1);
    // Mode byte, then the smallest message 1: an empty payload.
    EXPECT_EQ(hello.body.size(), 1u + 96u);
    EXPECT_EQ(hello.body[0], 1);
}

TEST_F(PairingInitiatorTest, HelloNeedsAnUnspentProofKey) {
    PairingInitiator qr(phone, bytesOf(mac.publicKey()), info, PairingMode::qr, SecretBytes(crypto::Bytes(16, 1)),
                        random);
    EXPECT_EQ(qr.hello("Ann").kind, Kind::hs1);
    // The secret went into the first proof; a second would be keyed by nothing.
    EXPECT_EQ(failureOf([&] { qr.hello("Ann"); }), malformed);

    PairingInitiator sas = sasInitiator();
    // In a comparison the proof is keyed by the two nonces, nm followed by np, and the phone has
    // both only after sas4; until then neither hello nor confirm can be made.
    EXPECT_EQ(failureOf([&] { sas.hello("Ann"); }), malformed);
    EXPECT_EQ(failureOf([&] { sas.confirm("Ann"); }), malformed);
}

TEST_F(PairingInitiatorTest, ComparisonMessagesOutOfTurn) {
    responder.openWindow(PairingMode::sas, 0);
    PairingInitiator initiator = sasInitiator();
    // Has the right length for a nonce but not the value the Mac committed to.
    const PairingMessage nm(Kind::sas4, crypto::Bytes(16, 3));
    EXPECT_EQ(failureOf([&] { initiator.handle(nm); }), badProof);

    const PairingMessage sas2 = fromMac(initiator.start("Ann"));
    const PairingStep step = initiator.handle(sas2);
    ASSERT_TRUE(step.reply.has_value());
    EXPECT_EQ(step.reply->kind, Kind::sas3);
    EXPECT_EQ(step.reply->body.size(), 16u);
    // A second sas2 could swap the key and commitment after the phone's nonce is out.
    EXPECT_EQ(failureOf([&] { initiator.handle(sas2); }), malformed);

    // A nonce that does not open the commitment.
    EXPECT_EQ(failureOf([&] { initiator.handle(nm); }), badProof);
    const PairingMessage sas4 = fromMac(*step.reply);
    // The wrong nonce before did not end the exchange: the real one still opens the commitment.
    EXPECT_FALSE(initiator.handle(sas4).reply.has_value());
    EXPECT_EQ(initiator.code(), responder.code());
    EXPECT_EQ(failureOf([&] { initiator.handle(sas4); }), badProof);

    // A Mac key that does not match the key id the phone read.
    PairingInitiator misled = sasInitiator();
    // Shaped like a sas2, a 32-byte key and 32 more bytes, but with the phone's key where the
    // Mac's belongs.
    crypto::Bytes forged = bytesOf(phone.publicKey());
    forged.insert(forged.end(), 32, 0);
    EXPECT_EQ(failureOf([&] { misled.handle(PairingMessage(Kind::sas2, forged)); }), malformed);
    EXPECT_EQ(failureOf([&] { misled.handle(sas2); }), malformed);

    PairingInitiator qr(phone, bytesOf(mac.publicKey()), info, PairingMode::qr, SecretBytes(crypto::Bytes(16, 1)),
                        random);
    EXPECT_EQ(failureOf([&] { qr.handle(sas2); }), malformed);
    EXPECT_EQ(failureOf([&] { qr.confirm("Ann"); }), malformed);
}

TEST_F(PairingInitiatorTest, RepliesTheInitiatorRefuses) {
    // The Mac accepts a session hello only from a trusted phone, so without this there would be no
    // hs2 to work with.
    responder.setTrusted({bytesOf(phone.publicKey())});
    PairingInitiator session(phone, bytesOf(mac.publicKey()), info, PairingMode::session, {}, random);
    PairingInitiator idle(phone, bytesOf(mac.publicKey()), info, PairingMode::session, {}, random);
    PairingMessage hs2 = fromMac(session.start("Ann"));

    EXPECT_EQ(failureOf([&] { idle.handle(hs2); }), malformed); // no handshake under way
    PairingMessage otherMode = hs2;
    // The first byte names the mode, and it must match the one the phone started with.
    otherMode.body[0] = rawValue(PairingMode::qr);
    EXPECT_EQ(failureOf([&] { session.handle(otherMode); }), malformed);
    // These kinds travel from phone to Mac, so the phone refuses them as replies.
    for (Kind kind : {Kind::hs1, Kind::sas1, Kind::sas3})
        EXPECT_EQ(failureOf([&] { session.handle(PairingMessage(kind, crypto::Bytes(16, 0))); }), malformed);

    struct ErrorCase {
        crypto::Bytes body;
        PairingFailure::Code failure;
    };
    // A valid error body is a single byte. Codes 0 and 9 are not ones the phone accepts and, like
    // an empty or two-byte body, are reported as malformed.
    for (const ErrorCase& c : std::vector<ErrorCase>{{{5}, tooManyAttempts},
                                                     {{1}, version},
                                                     {{8}, sasTimeout},
                                                     {{0}, malformed},
                                                     {{9}, malformed},
                                                     {{}, malformed},
                                                     {{3, 3}, malformed}}) {
        EXPECT_EQ(failureOf([&] { session.handle(PairingMessage(Kind::error, c.body)); }), c.failure);
    }

    // Comes last to show that none of the refused messages disturbed the handshake under way; the
    // genuine hs2 still completes it.
    const PairingStep done = session.handle(hs2);
    EXPECT_TRUE(done.keys.has_value());
    EXPECT_FALSE(done.macName.has_value());
    EXPECT_FALSE(done.reply.has_value());
}

} // namespace
} // namespace rede
