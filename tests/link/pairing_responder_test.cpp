/*
 * Drives the Mac's side of pairing, PairingResponder, with real initiators and hand-made messages.
 * The fixture holds one responder and passes the time into each call, so window and comparison
 * deadlines are tested to the millisecond without waiting. A QR or session pairing is a single
 * hello answered by hs2. A comparison runs sas1 to sas4 until both sides show a code, then needs
 * the phone's hs1 and the Mac user's answer. The tests follow the state that lasts between calls:
 * the open window, the failed attempts, the current code and the trusted keys.
 */
#include "kit/link/pairing_crypto.hpp"
#include "kit/link/pairing_initiator.hpp"
#include "kit/link/pairing_responder.hpp"
#include "support/pairing_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace rede {
namespace {

using test::bytesOf;
using test::failureOf;
using enum PairingFailureCode;

// The start time in seconds that the tests count from; deadlines are written as offsets, such as t
// + 300.
constexpr double t = 1000;
constexpr std::string_view macName = "Mac Studio";

class PairingResponderTest : public ::testing::Test {
protected:
    crypto::SystemRandom random;
    crypto::Curve25519PrivateKey mac = crypto::Curve25519PrivateKey::generate(random);
    PairingResponder responder{mac, {}, random};
    // Goes to the responder and to the initiators alike. Both sides must use the same value or the
    // handshake fails to authenticate, as the stale hello in FaultsThatCountNoAttempt shows.
    PeerInfo info = test::macInfo(mac.publicKey());
    std::vector<std::pair<crypto::Bytes, std::string>> trustCalls;

    // Records each key and name handed over for trust. A test that installs its own callback
    // replaces this one, so trustCalls then stays empty.
    void SetUp() override {
        responder.setOnTrust(
            [this](const crypto::Bytes& key, const std::string& name) { trustCalls.emplace_back(key, name); });
    }

    crypto::Curve25519PrivateKey newPhone() { return crypto::Curve25519PrivateKey::generate(random); }

    std::optional<PairingResult> send(const PairingMessage& message, double now) {
        return responder.handle(message.kind, message.body, info, macName, now);
    }

    // Key and secret come from the invitation, as if the phone had scanned it. Passing an older
    // invitation therefore gives a well-formed hello with an outdated proof.
    PairingMessage qrHello(const crypto::Curve25519PrivateKey& phone, const PairingInvitation& invitation) {
        PairingInitiator initiator(phone, invitation.macKey, info, PairingMode::qr, invitation.secret, random);
        return initiator.hello("Ann");
    }

    // An hs1 whose proof was made with a key the Mac never gave out.
    PairingMessage badProofHello(PairingMode mode, const crypto::Curve25519PrivateKey& phone) {
        return test::craftHS1(
            mode, phone, mac.publicKey(), info,
            [&](const crypto::Key32& ephemeral) {
                const crypto::Digest proof =
                    PairingCrypto::proof(crypto::Bytes(16, 0x42), phone.publicKey(), mac.publicKey(), ephemeral);
                // The payload is the proof followed by the name field. The name is well formed
                // here so that the proof is the only fault and the result is badProof, not
                // malformed.
                crypto::Bytes payload(proof.begin(), proof.end());
                const crypto::Bytes field = PairingCrypto::nameField("Eve");
                payload.insert(payload.end(), field.begin(), field.end());
                return payload;
            },
            random);
    }

    // A session hello has no invitation behind it: the phone already knows the Mac's key, and the
    // secret is empty.
    PairingMessage sessionHello(const crypto::Curve25519PrivateKey& phone) {
        PairingInitiator initiator(phone, bytesOf(mac.publicKey()), info, PairingMode::session, {}, random);
        return initiator.hello("Ann");
    }

    // A phone that has run sas1/sas2 and sas3/sas4 at `now`, so the code is shown.
    PairingInitiator sasUpToCode(const crypto::Curve25519PrivateKey& phone, double now) {
        PairingInitiator initiator(phone, {}, info, PairingMode::sas, {}, random);
        std::optional<PairingResult> sas2 = send(initiator.start("Ann"), now);
        EXPECT_TRUE(sas2 && sas2->message.kind == PairingMessage::Kind::sas2);
        const PairingStep sas3 = initiator.handle(sas2->message);
        std::optional<PairingResult> sas4 = send(*sas3.reply, now);
        EXPECT_TRUE(sas4 && sas4->message.kind == PairingMessage::Kind::sas4);
        initiator.handle(sas4->message);
        EXPECT_EQ(responder.code(), initiator.code());
        return initiator;
    }

    // The ASSERT macros leave only this helper, not the calling test, so a caller carries on after
    // a failure here. The first byte of the hs2 body repeats the mode.
    void expectKeysFor(const std::optional<PairingResult>& result, PairingMode mode,
                       const crypto::Curve25519PrivateKey& phone) {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->message.kind, PairingMessage::Kind::hs2);
        ASSERT_FALSE(result->message.body.empty());
        EXPECT_EQ(result->message.body[0], rawValue(mode));
        EXPECT_TRUE(result->keys.has_value());
        EXPECT_EQ(result->peer, bytesOf(phone.publicKey()));
    }
};

TEST_F(PairingResponderTest, QrWindowRunsOutAtExactly300Seconds) {
    const std::optional<PairingInvitation> invitation = responder.openWindow(PairingMode::qr, t);
    ASSERT_TRUE(invitation.has_value());
    // openWindow is not given macName, so the invitation carries "Mac" and not "Mac Studio".
    EXPECT_EQ(invitation->name, "Mac");
    EXPECT_EQ(invitation->macKey, bytesOf(mac.publicKey()));
    EXPECT_EQ(invitation->secret.size(), 16u);
    EXPECT_EQ(responder.statusFlags(false, t + 299.999), PeerInfo::Status::qrWindowOpen);
    EXPECT_EQ(responder.statusFlags(true, t + 299.999),
              PeerInfo::Status::qrWindowOpen | PeerInfo::Status::sessionActive);
    EXPECT_EQ(responder.expire(t + 299.999), std::nullopt);

    const crypto::Curve25519PrivateKey phone = newPhone();
    const std::optional<PairingResult> paired = send(qrHello(phone, *invitation), t + 299.999);
    expectKeysFor(paired, PairingMode::qr, phone);
    // A successful pairing uses up the window, so the next phone needs a new one.
    EXPECT_EQ(responder.windowMode(), std::nullopt);
    EXPECT_TRUE(responder.trustedForTesting().contains(bytesOf(phone.publicKey())));
    ASSERT_EQ(trustCalls.size(), 1u);
    EXPECT_EQ(trustCalls[0], std::make_pair(bytesOf(phone.publicKey()), std::string("Ann")));

    // The same moment one window later is too late.
    const std::optional<PairingInvitation> second = responder.openWindow(PairingMode::qr, t);
    // The deadline itself is already outside: t + 299.999 paired above, t + 300 is closed. The
    // late hello also clears the window.
    EXPECT_EQ(failureOf([&] { send(qrHello(newPhone(), *second), t + 300); }), closed);
    EXPECT_EQ(responder.windowMode(), std::nullopt);

    responder.openWindow(PairingMode::qr, t);
    // The end of a window is reported once. After that there is nothing left to expire, so a
    // caller polling expire() sees one failure per window.
    EXPECT_EQ(responder.expire(t + 300), PairingFailure(closed));
    EXPECT_EQ(responder.expire(t + 301), std::nullopt);

    responder.openWindow(PairingMode::sas, t);
    EXPECT_EQ(responder.statusFlags(false, t + 1), PeerInfo::Status::sasWindowOpen);
    // windowMode() is given no time, so the nullopt that follows shows that statusFlags itself
    // closes a window that has run out.
    EXPECT_EQ(responder.statusFlags(false, t + 300), 0);
    EXPECT_EQ(responder.windowMode(), std::nullopt);
}

TEST_F(PairingResponderTest, FiveBadProofsCloseTheWindowUntilANewOneOpens) {
    const PairingInvitation invitation = *responder.openWindow(PairingMode::qr, t);
    const crypto::Curve25519PrivateKey phone = newPhone();
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // The first four failures report the bad proof and leave the window open with the count at
        // 1 to 4. The fifth reports tooManyAttempts instead and closes it.
        EXPECT_EQ(failureOf([&] { send(badProofHello(PairingMode::qr, phone), t + attempt); }), badProof);
        EXPECT_EQ(responder.attemptsForTesting(), attempt);
        EXPECT_EQ(responder.windowMode(), PairingMode::qr);
    }
    EXPECT_EQ(failureOf([&] { send(badProofHello(PairingMode::qr, phone), t + 5); }), tooManyAttempts);
    EXPECT_EQ(responder.windowMode(), std::nullopt);

    // Even a good proof, a comparison or an answer now meets the limit.
    EXPECT_EQ(failureOf([&] { send(qrHello(phone, invitation), t + 6); }), tooManyAttempts);
    EXPECT_EQ(failureOf([&] { send(PairingMessage(PairingMessage::Kind::sas1, bytesOf(phone.publicKey())), t + 6); }),
              tooManyAttempts);
    EXPECT_EQ(failureOf([&] { responder.confirm(true, macName, t + 6); }), tooManyAttempts);
    EXPECT_TRUE(responder.trustedForTesting().empty());

    const PairingInvitation renewed = *responder.openWindow(PairingMode::qr, t + 10);
    EXPECT_EQ(responder.attemptsForTesting(), 0);
    // A new window brings a new secret as well as a fresh count, so an invitation shown earlier
    // now yields a bad proof, which is the next check.
    EXPECT_FALSE(renewed.secret == invitation.secret);
    EXPECT_EQ(failureOf([&] { send(qrHello(phone, invitation), t + 11); }), badProof);
    expectKeysFor(send(qrHello(phone, renewed), t + 12), PairingMode::qr, phone);
}

TEST_F(PairingResponderTest, FaultsThatCountNoAttempt) {
    const PairingInvitation invitation = *responder.openWindow(PairingMode::qr, t);
    const crypto::Curve25519PrivateKey phone = newPhone();
    auto withPayload = [&](const NoiseIK::PayloadBuilder& payload) {
        return test::craftHS1(PairingMode::qr, phone, mac.publicKey(), info, payload, random);
    };
    // These 32 bytes are no valid proof either, yet the answer is malformed: the shape of the
    // payload is judged before the proof, and a misshapen one costs no attempt.
    EXPECT_EQ(failureOf([&] { send(withPayload([](const crypto::Key32&) { return crypto::Bytes(32, 1); }), t); }),
              malformed);
    const PairingMessage brokenName = withPayload([&](const crypto::Key32& ephemeral) {
        // The proof is correct, made with the real secret, so the broken name is the only possible
        // cause of the failure.
        const crypto::Digest proof =
            PairingCrypto::proof(invitation.secret.view(), phone.publicKey(), mac.publicKey(), ephemeral);
        crypto::Bytes payload(proof.begin(), proof.end());
        payload.push_back(0x05); // claims five bytes, holds one
        payload.push_back('a');
        return payload;
    });
    EXPECT_EQ(failureOf([&] { send(brokenName, t); }), malformed);
    // Checked at this point because the openWindow below sets the count back to 0.
    EXPECT_EQ(responder.attemptsForTesting(), 0);

    // Each openWindow replaces the secret, so the hello must be built from the newest invitation.
    // Only its first byte, the mode, is then changed.
    crypto::Bytes badMode = qrHello(phone, *responder.openWindow(PairingMode::qr, t)).body;
    for (std::uint8_t mode : {0, 4}) {
        badMode[0] = mode;
        // The result is version and not an authentication failure, so an unknown mode is refused
        // before the handshake is processed.
        EXPECT_EQ(failureOf([&] { responder.handle(PairingMessage::Kind::hs1, badMode, info, macName, t); }), version);
    }
    for (PairingMessage::Kind kind : {PairingMessage::Kind::hs2, PairingMessage::Kind::sas2, PairingMessage::Kind::sas4,
                                      PairingMessage::Kind::error}) {
        // hs2, sas2 and sas4 are the responder's own replies, so it does not accept them as input.
        EXPECT_EQ(failureOf([&] { responder.handle(kind, crypto::Bytes(64, 0), info, macName, t); }), malformed);
    }
    // Handshake errors pass through as they are.
    crypto::Bytes tampered = qrHello(phone, *responder.openWindow(PairingMode::qr, t)).body;
    // After the mode byte come 32 bytes of ephemeral key, so offset 50 falls in the encrypted
    // static key at 33 to 80. One flipped bit there breaks its authentication tag, and the error
    // surfaces as AuthenticationFailure, not PairingFailure.
    tampered[50] ^= 1;
    EXPECT_THROW(responder.handle(PairingMessage::Kind::hs1, tampered, info, macName, t),
                 crypto::AuthenticationFailure);
    // A phone that read another info value hashes another prologue.
    const PeerInfo stale = test::macInfo(newPhone().publicKey());
    const PairingMessage staleHello = test::craftHS1(
        PairingMode::session, phone, mac.publicKey(), stale, [](const crypto::Key32&) { return crypto::Bytes{}; },
        random);
    EXPECT_THROW(send(staleHello, t), crypto::AuthenticationFailure);
    EXPECT_EQ(responder.attemptsForTesting(), 0);
    EXPECT_EQ(responder.windowMode(), PairingMode::qr);
}

TEST_F(PairingResponderTest, AMessageForTheOtherModeClosesTheWindow) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    const PairingInvitation invitation = *responder.openWindow(PairingMode::qr, t);
    // Opening a window while another is open replaces it, so the QR invitation made just above no
    // longer has a matching mode.
    responder.openWindow(PairingMode::sas, t);
    EXPECT_EQ(failureOf([&] { send(qrHello(phone, invitation), t + 1); }), closed);
    EXPECT_EQ(responder.windowMode(), std::nullopt);

    responder.openWindow(PairingMode::qr, t);
    EXPECT_EQ(failureOf([&] { send(PairingMessage(PairingMessage::Kind::sas1, bytesOf(phone.publicKey())), t + 1); }),
              closed);
    EXPECT_EQ(responder.windowMode(), std::nullopt);
    // Without a window the answer is closed. With a comparison window open but no comparison
    // running, the same call gives sasTimeout, as AnswersThatFailCountAttempts shows.
    EXPECT_EQ(failureOf([&] { responder.confirm(true, macName, t + 1); }), closed);
}

TEST_F(PairingResponderTest, SessionHandshakesNeedTrustButNoWindow) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    EXPECT_EQ(failureOf([&] { send(sessionHello(phone), t); }), notPaired);

    // Sets the trusted keys directly, without the trust callback, which is why trustCalls is still
    // empty at the end.
    responder.setTrusted({bytesOf(phone.publicKey())});
    expectKeysFor(send(sessionHello(phone), t), PairingMode::session, phone);

    responder.openWindow(PairingMode::qr, t);
    // Puts the count at 1 first, so the checks below can show that a session handshake neither
    // resets the count nor closes a pairing window.
    EXPECT_EQ(failureOf([&] { send(badProofHello(PairingMode::qr, newPhone()), t); }), badProof);
    expectKeysFor(send(sessionHello(phone), t + 1), PairingMode::session, phone);
    EXPECT_EQ(responder.windowMode(), PairingMode::qr);
    EXPECT_EQ(responder.attemptsForTesting(), 1);
    EXPECT_TRUE(trustCalls.empty());
}

TEST_F(PairingResponderTest, AReplayedHelloIsRefusedWithoutCountingAnAttempt) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    responder.setTrusted({bytesOf(phone.publicKey())});
    responder.openWindow(PairingMode::qr, t);
    const PairingMessage hello = sessionHello(phone);
    expectKeysFor(send(hello, t), PairingMode::session, phone);

    // The phone is still trusted and the bytes are those accepted a moment ago, so the refusal can
    // only come from the responder remembering the earlier hello.
    EXPECT_EQ(failureOf([&] { send(hello, t + 1); }), malformed);
    EXPECT_EQ(responder.attemptsForTesting(), 0);
    EXPECT_EQ(responder.windowMode(), PairingMode::qr);
    // The phone itself always comes with a fresh ephemeral key.
    expectKeysFor(send(sessionHello(phone), t + 2), PairingMode::session, phone);
}

TEST_F(PairingResponderTest, EightTrustedPhonesAdmitNoNinth) {
    std::set<crypto::Bytes> eight;
    std::vector<crypto::Curve25519PrivateKey> phones;
    for (int i = 0; i < 8; ++i) {
        phones.push_back(newPhone());
        eight.insert(bytesOf(phones.back().publicKey()));
    }
    responder.setTrusted(eight);
    const PairingInvitation invitation = *responder.openWindow(PairingMode::qr, t);
    // The proof is right but there is no room. The code is closed although the window stays open,
    // and the trust callback is not reached.
    EXPECT_EQ(failureOf([&] { send(qrHello(newPhone(), invitation), t); }), closed);
    EXPECT_EQ(responder.windowMode(), PairingMode::qr);
    EXPECT_EQ(responder.attemptsForTesting(), 0);
    EXPECT_TRUE(trustCalls.empty());

    // A phone that is already trusted may pair again even when the list is full: its key is in the
    // set, so the size stays at eight. The callback still runs, which lets the stored name be
    // updated.
    expectKeysFor(send(qrHello(phones[3], invitation), t + 1), PairingMode::qr, phones[3]);
    EXPECT_EQ(trustCalls.size(), 1u);
    EXPECT_EQ(responder.trustedForTesting(), eight);
}

TEST_F(PairingResponderTest, ATrustFailureTrustsNothing) {
    responder.setOnTrust([](const crypto::Bytes&, const std::string&) { throw std::runtime_error("keychain"); });
    const PairingInvitation invitation = *responder.openWindow(PairingMode::qr, t);
    // The callback's exception passes through to the caller, and the key does not stay trusted. In
    // QR mode the window remains open with no attempt counted, so the phone can try again.
    EXPECT_THROW(send(qrHello(newPhone(), invitation), t), std::runtime_error);
    EXPECT_TRUE(responder.trustedForTesting().empty());
    EXPECT_EQ(responder.windowMode(), PairingMode::qr);
    EXPECT_EQ(responder.attemptsForTesting(), 0);
}

TEST_F(PairingResponderTest, ComparisonSteps) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    responder.openWindow(PairingMode::sas, t);
    // A sas3 with no sas1 before it is out of order; it is refused without counting, as the check
    // for 0 attempts further down confirms.
    EXPECT_EQ(failureOf([&] { send(PairingMessage(PairingMessage::Kind::sas3, crypto::Bytes(16, 7)), t); }), malformed);

    PairingInitiator early(phone, {}, info, PairingMode::sas, {}, random);
    const std::optional<PairingResult> sas2 = send(early.start("Ann"), t);
    ASSERT_TRUE(sas2.has_value());
    ASSERT_EQ(sas2->message.body.size(), 64u);
    // The first half of the sas2 body is the Mac's public key, which the phone did not have until
    // now.
    EXPECT_EQ(crypto::Bytes(sas2->message.body.begin(), sas2->message.body.begin() + 32), bytesOf(mac.publicKey()));
    EXPECT_EQ(responder.code(), std::nullopt);
    // A comparison handshake before the code exists.
    const PairingStep sas3 = early.handle(sas2->message);
    // The proof in this hello is wrong too, but before a code exists the message is simply out of
    // order: malformed, with no attempt counted and the comparison still alive for the sas3 below.
    EXPECT_EQ(failureOf([&] { send(badProofHello(PairingMode::sas, phone), t); }), malformed);

    const std::optional<PairingResult> sas4 = send(*sas3.reply, t + 1);
    ASSERT_TRUE(sas4.has_value());
    early.handle(sas4->message);
    ASSERT_TRUE(responder.code().has_value());
    EXPECT_EQ(responder.code(), early.code());
    // Each step is taken once. Repeating sas3 is refused but leaves the comparison and its code in
    // place.
    EXPECT_EQ(failureOf([&] { send(*sas3.reply, t + 2); }), malformed);
    EXPECT_EQ(responder.attemptsForTesting(), 0);

    // Another phone's hs1, or one after the deadline: refused, nothing counted.
    EXPECT_EQ(failureOf([&] {
                  send(test::craftHS1(
                           PairingMode::sas, newPhone(), mac.publicKey(), info,
                           [](const crypto::Key32&) { return crypto::Bytes(40, 1); }, random),
                       t + 2);
              }),
              malformed);
    PairingInitiator late = sasUpToCode(phone, t + 3);
    // The comparison began again at t + 3, so t + 3 + 120 is the deadline itself and already too
    // late. A late hs1 is only refused; it does not end the comparison, so the code is still there
    // afterwards. The next call goes back to t + 4, which is within the deadline again.
    EXPECT_EQ(failureOf([&] { send(late.confirm("Ann"), t + 3 + 120); }), malformed);
    EXPECT_EQ(responder.attemptsForTesting(), 1); // the restarted sas1 counted, nothing else
    ASSERT_TRUE(responder.code().has_value());

    // A bad proof costs an attempt and the whole comparison.
    EXPECT_EQ(failureOf([&] { send(badProofHello(PairingMode::sas, phone), t + 4); }), badProof);
    EXPECT_EQ(responder.attemptsForTesting(), 2);
    EXPECT_EQ(responder.code(), std::nullopt);
    // With the comparison gone, an old sas3 has nothing to continue, and the phone has to start
    // over with sas1.
    EXPECT_EQ(failureOf([&] { send(*sas3.reply, t + 5); }), malformed);
}

TEST_F(PairingResponderTest, ComparisonDeadlineIsExactly120Seconds) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    responder.openWindow(PairingMode::sas, t);
    sasUpToCode(phone, t + 10);
    EXPECT_EQ(responder.expire(t + 129.999), std::nullopt);
    // The Mac accepts in time, but the phone has not confirmed, so there is no result yet. This
    // answer does not extend the deadline: the timeout still comes at t + 130.
    EXPECT_EQ(responder.confirm(true, macName, t + 129.999), std::nullopt);
    // The comparison ran at t + 10, so its 120 seconds end at t + 130. The timeout counts one
    // attempt and drops the code, but the window stays open until its own end at t + 300.
    EXPECT_EQ(responder.expire(t + 130), PairingFailure(sasTimeout));
    EXPECT_EQ(responder.attemptsForTesting(), 1);
    EXPECT_EQ(responder.code(), std::nullopt);
    EXPECT_EQ(responder.expire(t + 131), std::nullopt);
    EXPECT_EQ(responder.expire(t + 299.999), std::nullopt);
    EXPECT_EQ(responder.expire(t + 300), PairingFailure(closed));
    EXPECT_EQ(responder.expire(t + 301), std::nullopt);

    responder.openWindow(PairingMode::sas, t);
    sasUpToCode(phone, t + 10);
    // confirm finds the deadline by itself, without expire being called first. It also uses up the
    // timeout, so the expire that follows has nothing to report.
    EXPECT_EQ(failureOf([&] { responder.confirm(true, macName, t + 130); }), sasTimeout);
    EXPECT_EQ(responder.expire(t + 131), std::nullopt);
}

TEST_F(PairingResponderTest, AnswersThatFailCountAttempts) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    responder.openWindow(PairingMode::sas, t);
    // There is no comparison to answer, which gives sasTimeout and counts as a failed attempt.
    EXPECT_EQ(failureOf([&] { responder.confirm(true, macName, t); }), sasTimeout);
    sasUpToCode(phone, t);
    EXPECT_EQ(failureOf([&] { responder.confirm(false, macName, t + 1); }), sasRejected);
    EXPECT_EQ(responder.code(), std::nullopt);
    EXPECT_EQ(failureOf([&] { send(PairingMessage(PairingMessage::Kind::sas3, crypto::Bytes(16, 7)), t + 1); }),
              malformed);
    // The two attempts are the answer without a comparison and the rejection. The stray sas3 adds
    // none, and neither does a sas1 sent while no comparison is running.
    EXPECT_EQ(responder.attemptsForTesting(), 2);

    // Restarting with sas1 counts too; the fifth failure closes the window.
    const PairingMessage sas1(PairingMessage::Kind::sas1, bytesOf(phone.publicKey()));
    // The rejection ended the last comparison, so this sas1 is free. The next three each interrupt
    // a running one and bring the count to 3, 4 and 5.
    ASSERT_TRUE(send(sas1, t + 2).has_value());
    ASSERT_TRUE(send(sas1, t + 2).has_value());
    EXPECT_EQ(responder.attemptsForTesting(), 3);
    ASSERT_TRUE(send(sas1, t + 2).has_value());
    EXPECT_EQ(failureOf([&] { send(sas1, t + 2); }), tooManyAttempts);
    EXPECT_EQ(responder.windowMode(), std::nullopt);

    responder.openWindow(PairingMode::sas, t + 3);
    for (int i = 0; i < 4; ++i) {
        // Each rejection clears the comparison, so the sas1 of the next round costs nothing and
        // the four rounds add exactly four attempts.
        sasUpToCode(newPhone(), t + 3);
        EXPECT_EQ(failureOf([&] { responder.confirm(false, macName, t + 3); }), sasRejected);
    }
    sasUpToCode(phone, t + 3);
    // On its own this would be sasTimeout, but it is the fifth failure, so expire reports
    // tooManyAttempts and closes the window long before its 300 seconds are over.
    EXPECT_EQ(responder.expire(t + 3 + 120), PairingFailure(tooManyAttempts));
    EXPECT_EQ(responder.windowMode(), std::nullopt);
}

TEST_F(PairingResponderTest, EitherUserMayAcceptFirst) {
    const crypto::Curve25519PrivateKey phone = newPhone();
    responder.openWindow(PairingMode::sas, t);
    PairingInitiator first = sasUpToCode(phone, t);
    // The phone's hs1 is held without a reply until the Mac's user answers. The hs2 and the keys
    // then come out of confirm instead of handle.
    EXPECT_EQ(send(first.confirm("Ann"), t + 5), std::nullopt);
    EXPECT_TRUE(responder.code().has_value());
    expectKeysFor(responder.confirm(true, macName, t + 6), PairingMode::sas, phone);
    EXPECT_EQ(responder.windowMode(), std::nullopt);
    EXPECT_EQ(responder.code(), std::nullopt);

    const crypto::Curve25519PrivateKey other = newPhone();
    responder.openWindow(PairingMode::sas, t + 10);
    PairingInitiator second = sasUpToCode(other, t + 10);
    // The other order: the Mac's acceptance is kept, and the phone's hs1 completes the pairing in
    // handle.
    EXPECT_EQ(responder.confirm(true, macName, t + 11), std::nullopt);
    EXPECT_TRUE(responder.code().has_value());
    expectKeysFor(send(second.confirm("Bo"), t + 12), PairingMode::sas, other);
    ASSERT_EQ(trustCalls.size(), 2u);
    // The trusted name comes from the hs1 that completes the pairing, not from the "Ann" given
    // when the comparison started.
    EXPECT_EQ(trustCalls[1].second, "Bo");
}

TEST_F(PairingResponderTest, AFailedFinishEndsTheComparison) {
    bool failTrust = true;
    // Captures failTrust by reference, so the test can make the same callback succeed later
    // without installing another.
    responder.setOnTrust([&](const crypto::Bytes&, const std::string&) {
        if (failTrust) throw std::runtime_error("keychain");
    });
    const crypto::Curve25519PrivateKey phone = newPhone();
    responder.openWindow(PairingMode::sas, t);
    PairingInitiator initiator = sasUpToCode(phone, t);
    // The callback would throw, but no exception comes here: trust is not attempted until both
    // sides have accepted.
    EXPECT_EQ(send(initiator.confirm("Ann"), t + 1), std::nullopt);
    EXPECT_THROW(responder.confirm(true, macName, t + 2), std::runtime_error);
    // Unlike a QR pairing, which can simply be tried again, a comparison is over once its finish
    // has failed, and the users must compare a new code.
    EXPECT_EQ(responder.code(), std::nullopt);
    EXPECT_TRUE(responder.trustedForTesting().empty());

    // Nothing spent is left behind: the next answer finds no comparison at all,
    // and a new one completes.
    failTrust = false;
    EXPECT_EQ(failureOf([&] { responder.confirm(true, macName, t + 3); }), sasTimeout);
    PairingInitiator again = sasUpToCode(phone, t + 4);
    EXPECT_EQ(send(again.confirm("Ann"), t + 5), std::nullopt);
    expectKeysFor(responder.confirm(true, macName, t + 6), PairingMode::sas, phone);
}

} // namespace
} // namespace rede
