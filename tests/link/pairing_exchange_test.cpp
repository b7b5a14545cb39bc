/*
 * Runs whole pairings between PairingInitiator phones and one PairingResponder acting as the Mac,
 * all in memory. PairingLink carries the messages: send cuts each phone's message into frames,
 * feeds them to the responder in turn, and then hands the collected replies to the initiators. A
 * refusal on the Mac's side travels back as an error message, which the phone's handle turns into
 * a PairingFailure again. Each test runs for three framings, and a phone must be added and then
 * given an initiator through begin before it sends.
 */
#include "kit/link/chunker.hpp"
#include "kit/link/pairing_initiator.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/pairing_responder.hpp"
#include "kit/link/reassembler.hpp"
#include "support/pairing_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <variant>

namespace rede {
namespace {

using test::bytesOf;
using Kind = PairingMessage::Kind;
using enum PairingFailureCode;

constexpr std::string_view macName = "Mac Studio";

// What one end received: a message, or the failure its handling threw.
using Received = std::variant<PairingStep, PairingFailure>;

// Both ends over the pairing characteristic. mtu 0 hands whole messages across;
// otherwise every message is framed for that mtu and joined per phone, and the
// frames of concurrent phones interleave one by one.
class PairingLink {
public:
    explicit PairingLink(int mtu) : mtu_(mtu) {}

    // Members are initialised in this order, and it matters: the identity key draws on random, and
    // both responder and info are built from the identity.
    crypto::SystemRandom random;
    crypto::Curve25519PrivateKey macIdentity = crypto::Curve25519PrivateKey::generate(random);
    PairingResponder responder{macIdentity, {}, random};
    PeerInfo info = test::macInfo(macIdentity.publicKey(), 0);
    double now = 100;
    std::map<int, NoiseKeys> macKeys; // the Mac's session keys, per phone

    struct Phone {
        explicit Phone(crypto::Curve25519PrivateKey identity) : identity(std::move(identity)) {}
        crypto::Curve25519PrivateKey identity;
        std::unique_ptr<PairingInitiator> initiator;
        Reassembler joiner{512};
        std::uint8_t nextID = 0;
    };
    std::map<int, Phone> phones;

    Phone& addPhone(int who) {
        // An existing phone keeps its identity, since try_emplace leaves a present entry alone.
        // References into the map stay valid as more phones are added.
        return phones.try_emplace(who, crypto::Curve25519PrivateKey::generate(random)).first->second;
    }
    void begin(int who, PairingMode mode, crypto::ByteView macKey, SecretBytes secret = {}) {
        // The phone must have been added, or at throws. Its identity stays while the initiator is
        // replaced, so one phone can make several attempts.
        Phone& phone = phones.at(who);
        phone.initiator =
            std::make_unique<PairingInitiator>(phone.identity, macKey, info, mode, std::move(secret), random);
    }

    // Sends each phone's message (interleaving their frames) and lets each phone
    // handle what comes back.
    std::map<int, std::vector<Received>> send(const std::vector<std::pair<int, PairingMessage>>& messages) {
        std::map<int, std::deque<crypto::Bytes>> outgoing;
        for (const auto& [who, message] : messages) {
            // nextID++ runs once per message, not per frame, so the frames of one message share an
            // id.
            for (crypto::Bytes& frame : frames(message, phones.at(who).nextID++))
                outgoing[who].push_back(std::move(frame));
        }
        std::map<int, std::vector<crypto::Bytes>> replies;
        // Takes one frame from each phone per pass and ends after a pass that finds every queue
        // empty. With three frames from phone 1 and one from phone 2, the Mac sees 1, 2, 1, 1.
        for (bool any = true; any;) {
            any = false;
            for (auto& [who, queue] : outgoing) {
                if (queue.empty()) continue;
                any = true;
                for (crypto::Bytes& reply : macReceives(who, queue.front())) replies[who].push_back(std::move(reply));
                queue.pop_front();
            }
        }
        // The phones see nothing until the Mac has handled every frame.
        return phonesReceive(replies);
    }

    // The Mac's user answers the comparison run by phone `who`.
    std::map<int, std::vector<Received>> macAnswers(int who, bool accepted) {
        std::map<int, std::vector<crypto::Bytes>> replies;
        replies[who] = macReplies(who, [&] { return responder.confirm(accepted, macName, now); });
        return phonesReceive(replies);
    }

private:
    std::vector<crypto::Bytes> frames(const PairingMessage& message, std::uint8_t id) const {
        if (mtu_ == 0) return {message.encoded()};
        return Chunker::split(message.encoded(), FrameFlags::none, id, mtu_);
    }

    std::optional<crypto::Bytes> joined(Reassembler& joiner, const crypto::Bytes& frame) {
        if (mtu_ == 0) return frame;
        std::optional<Packet> packet = joiner.accept(frame, now);
        if (!packet) return std::nullopt;
        EXPECT_EQ(packet->flags, FrameFlags::none);
        return std::move(packet->data);
    }

    // The controller's handling, reduced: every failure goes back as an error.
    template <typename Step>
    std::vector<crypto::Bytes> macReplies(int who, Step&& step) {
        PairingMessage reply;
        try {
            // A step that throws never reaches the insert below, so macKeys holds only sessions
            // the Mac accepted. Tests rely on this when they check that a refused phone has no
            // entry.
            std::optional<PairingResult> result = step();
            if (!result) return {};
            if (result->keys) macKeys.insert_or_assign(who, *result->keys);
            reply = result->message;
        } catch (const PairingFailure& failure) {
            reply = PairingMessage(failure);
        } catch (const std::exception&) {
            reply = PairingMessage(PairingFailure(PairingFailure::Code::malformed));
        }
        return frames(reply, macIDs_[who]++);
    }

    std::vector<crypto::Bytes> macReceives(int who, const crypto::Bytes& frame) {
        // Each phone has its own reassembler, kept between calls, so interleaved frames of two
        // phones are never joined together.
        std::optional<crypto::Bytes> bytes = joined(macJoiners_.try_emplace(who, 512).first->second, frame);
        if (!bytes) return {};
        return macReplies(who, [&]() -> std::optional<PairingResult> {
            // Decoding runs inside the step so that unreadable bytes also come back to the phone
            // as an error.
            const PairingMessage message = PairingMessage::decode(*bytes);
            return responder.handle(message.kind, message.body, info, macName, now);
        });
    }

    std::map<int, std::vector<Received>> phonesReceive(const std::map<int, std::vector<crypto::Bytes>>& replies) {
        std::map<int, std::vector<Received>> received;
        for (const auto& [who, frames] : replies) {
            Phone& phone = phones.at(who);
            for (const crypto::Bytes& frame : frames) {
                std::optional<crypto::Bytes> bytes = joined(phone.joiner, frame);
                if (!bytes) continue;
                try {
                    // The entry for a phone is created only here or in the catch, so an empty
                    // result means that no whole message arrived.
                    received[who].emplace_back(phone.initiator->handle(PairingMessage::decode(*bytes)));
                } catch (const PairingFailure& failure) {
                    received[who].emplace_back(failure);
                }
            }
        }
        return received;
    }

    int mtu_;
    std::map<int, Reassembler> macJoiners_;
    std::map<int, std::uint8_t> macIDs_;
};

const PairingStep& onlyStep(const std::map<int, std::vector<Received>>& received, int who) {
    // Returned when the reply is missing, so the test can carry on after the recorded failure.
    // Otherwise the reference points into received; a caller passing a temporary map must use it
    // within the same expression.
    static const PairingStep none;
    const auto found = received.find(who);
    if (found == received.end() || found->second.size() != 1 ||
        !std::holds_alternative<PairingStep>(found->second[0])) {
        ADD_FAILURE() << "phone " << who << " did not get exactly one good reply";
        return none;
    }
    return std::get<PairingStep>(found->second[0]);
}

PairingFailure::Code onlyFailure(const std::map<int, std::vector<Received>>& received, int who) {
    const auto found = received.find(who);
    if (found == received.end() || found->second.size() != 1 ||
        !std::holds_alternative<PairingFailure>(found->second[0])) {
        ADD_FAILURE() << "phone " << who << " did not get exactly one failure";
        return PairingFailure::Code::malformed;
    }
    return std::get<PairingFailure>(found->second[0]).code();
}

// Both sides hold the same keys, and each side's cipher opens what the other sealed.
void expectSameSession(const NoiseKeys& mac, const std::optional<NoiseKeys>& phone) {
    ASSERT_TRUE(phone.has_value());
    EXPECT_TRUE(mac == *phone);
    // New ciphers are made on every call, so the same keys can be checked more than once. Sealing
    // is tried in both directions, because one direction working says nothing about the other.
    ChaChaSessionCipher macCipher = mac.makeCipher(LinkSide::mac);
    ChaChaSessionCipher phoneCipher = phone->makeCipher(LinkSide::phone);
    const crypto::Bytes hello = {'h', 'i'};
    EXPECT_EQ(macCipher.open(phoneCipher.seal(hello, FrameFlags::encrypted), FrameFlags::encrypted), hello);
    EXPECT_EQ(phoneCipher.open(macCipher.seal(hello, FrameFlags::encrypted), FrameFlags::encrypted), hello);
}

class PairingExchange : public ::testing::TestWithParam<int> {
protected:
    PairingLink link{GetParam()};
    // The map orders phones by number, so a's frame goes to the Mac before b's in each pass.
    static constexpr int a = 1, b = 2;

    // Phone b is trusted already and reconnects while phone a pairs.
    void trustB() {
        link.addPhone(b);
        link.responder.setTrusted({bytesOf(link.phones.at(b).identity.publicKey())});
        link.begin(b, PairingMode::session, bytesOf(link.macIdentity.publicKey()));
    }

    // Runs a's comparison up to the code while b reconnects, interleaved with a's sas1.
    void comparisonWithReconnect() {
        trustB();
        link.addPhone(a);
        // A comparison starts without a Mac key; the phone learns it from the Mac's first answer.
        link.begin(a, PairingMode::sas, {});
        link.responder.openWindow(PairingMode::sas, link.now);
        // Phone a's sas1 is answered by sas2, which makes the phone produce sas3. The next round
        // carries that sas3, and the sas4 that answers it gives the phone its code and needs no
        // reply.
        auto round1 =
            link.send({{a, link.phones.at(a).initiator->start("Ann")}, {b, link.phones.at(b).initiator->start("Bo")}});
        expectSameSession(link.macKeys.at(b), onlyStep(round1, b).keys);
        const PairingStep& sas3 = onlyStep(round1, a);
        ASSERT_TRUE(sas3.reply.has_value());
        auto round2 = link.send({{a, *sas3.reply}});
        EXPECT_FALSE(onlyStep(round2, a).reply.has_value());
        // Checked before the comparison because two missing codes would compare equal.
        ASSERT_TRUE(link.phones.at(a).initiator->code().has_value());
        EXPECT_EQ(link.responder.code(), link.phones.at(a).initiator->code());
    }

    void expectAPaired(const PairingStep& step) {
        ASSERT_TRUE(link.macKeys.contains(a));
        expectSameSession(link.macKeys.at(a), step.keys);
        EXPECT_EQ(step.macName, std::string(macName));
        EXPECT_TRUE(link.responder.trustedForTesting().contains(bytesOf(link.phones.at(a).identity.publicKey())));
        EXPECT_EQ(link.responder.windowMode(), std::nullopt);
    }
};

TEST_P(PairingExchange, QrPairingBesideAReconnect) {
    trustB();
    link.addPhone(a);
    PairingInvitation invitation = *link.responder.openWindow(PairingMode::qr, link.now);
    invitation.name = std::string(macName);
    const PairingInvitation scanned = PairingInvitation::fromURL(invitation.url());
    link.begin(a, PairingMode::qr, scanned.macKey, scanned.secret);

    auto replies =
        link.send({{a, link.phones.at(a).initiator->start("Ann")}, {b, link.phones.at(b).initiator->start("Bo")}});
    expectAPaired(onlyStep(replies, a));
    expectSameSession(link.macKeys.at(b), onlyStep(replies, b).keys);
    // The Mac sends its name when pairing, not on a reconnect.
    EXPECT_FALSE(onlyStep(replies, b).macName.has_value());
    EXPECT_FALSE(link.macKeys.at(a) == link.macKeys.at(b));
}

TEST_P(PairingExchange, ComparisonWherePhoneAcceptsFirst) {
    comparisonWithReconnect();
    // The Mac's user has not answered yet, so the phone's confirmation is held and nothing comes
    // back; the reply follows the answer below.
    EXPECT_TRUE(link.send({{a, link.phones.at(a).initiator->confirm("Ann")}}).empty());
    expectAPaired(onlyStep(link.macAnswers(a, true), a));
}

TEST_P(PairingExchange, ComparisonWhereMacAcceptsFirst) {
    comparisonWithReconnect();
    // The Mac's acceptance alone sends nothing: the phone gets its keys once its own confirmation
    // arrives.
    EXPECT_TRUE(link.macAnswers(a, true).empty());
    expectAPaired(onlyStep(link.send({{a, link.phones.at(a).initiator->confirm("Ann")}}), a));
}

TEST_P(PairingExchange, RejectedComparisonReachesThePhone) {
    comparisonWithReconnect();
    EXPECT_EQ(onlyFailure(link.macAnswers(a, false), a), sasRejected);
    EXPECT_FALSE(link.responder.trustedForTesting().contains(bytesOf(link.phones.at(a).identity.publicKey())));
}

TEST_P(PairingExchange, RefusedPairings) {
    link.addPhone(a);
    const crypto::Bytes macKey = bytesOf(link.macIdentity.publicKey());

    // An invitation from an earlier window.
    const PairingInvitation stale = *link.responder.openWindow(PairingMode::qr, link.now);
    // Opening again replaces the secret, so a proof made with the stale one no longer verifies.
    link.responder.openWindow(PairingMode::qr, link.now);
    link.begin(a, PairingMode::qr, stale.macKey, stale.secret);
    EXPECT_EQ(onlyFailure(link.send({{a, link.phones.at(a).initiator->start("Ann")}}), a), badProof);

    // A phone that pairs with the QR code while the Mac waits for a comparison.
    const PairingInvitation current = *link.responder.openWindow(PairingMode::qr, link.now);
    link.responder.openWindow(PairingMode::sas, link.now);
    link.begin(a, PairingMode::qr, current.macKey, current.secret);
    EXPECT_EQ(onlyFailure(link.send({{a, link.phones.at(a).initiator->start("Ann")}}), a), closed);

    // An info value read before the Mac changed its capabilities: another prologue.
    const PairingInvitation fresh = *link.responder.openWindow(PairingMode::qr, link.now);
    const PeerInfo published = link.info;
    // The phone is given this info while the Mac keeps the published one, so the two prologues
    // differ. It has to be restored before send, because macReceives passes link.info to the
    // responder.
    link.info = PeerInfo(PeerInfo::keyIDFor(link.macIdentity.publicKey()), 0x0009, 0);
    link.begin(a, PairingMode::qr, fresh.macKey, fresh.secret);
    link.info = published;
    EXPECT_EQ(onlyFailure(link.send({{a, link.phones.at(a).initiator->start("Ann")}}), a), malformed);

    // An untrusted phone reconnecting.
    link.begin(a, PairingMode::session, macKey);
    EXPECT_EQ(onlyFailure(link.send({{a, link.phones.at(a).initiator->start("Ann")}}), a), notPaired);

    // Five wrong secrets: the fifth ends the window for everyone.
    const PairingInvitation last = *link.responder.openWindow(PairingMode::qr, link.now);
    // The window just opened counts afresh: four wrong secrets give badProof and the fifth gives
    // tooManyAttempts, although a bad proof was already refused earlier in this test. The secrets
    // have the right length, so the phone's own checks accept them.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        link.begin(a, PairingMode::qr, macKey, SecretBytes(crypto::Bytes(16, static_cast<std::uint8_t>(attempt))));
        EXPECT_EQ(onlyFailure(link.send({{a, link.phones.at(a).initiator->start("Ann")}}), a),
                  attempt < 5 ? badProof : tooManyAttempts);
    }
    // Even the right secret is refused now.
    link.begin(a, PairingMode::qr, last.macKey, last.secret);
    EXPECT_EQ(onlyFailure(link.send({{a, link.phones.at(a).initiator->start("Ann")}}), a), tooManyAttempts);
    EXPECT_TRUE(link.macKeys.empty());
}

TEST_P(PairingExchange, ReplayedHelloLeavesTheLiveSessionAlone) {
    trustB();
    const PairingMessage hello = link.phones.at(b).initiator->start("Bo");
    const std::optional<NoiseKeys> phoneKeys = onlyStep(link.send({{b, hello}}), b).keys;
    expectSameSession(link.macKeys.at(b), phoneKeys);

    // Someone who recorded b's hello plays it again from another connection.
    constexpr int eavesdropper = 3;
    link.addPhone(eavesdropper);
    // This initiator never starts a handshake; it is here because the Mac's error reply is read
    // through the phone's handle.
    link.begin(eavesdropper, PairingMode::session, bytesOf(link.macIdentity.publicKey()));
    EXPECT_EQ(onlyFailure(link.send({{eavesdropper, hello}}), eavesdropper), malformed);
    EXPECT_FALSE(link.macKeys.contains(eavesdropper));
    expectSameSession(link.macKeys.at(b), phoneKeys);
    // A replay does not count as a failed pairing attempt.
    EXPECT_EQ(link.responder.attemptsForTesting(), 0);
}

// 0 passes messages whole. At 20, the 97-byte body of a session hello already needs at least five
// frames, so two phones really interleave. GoogleTest wants parameter names made of letters and
// digits, hence Whole, Mtu20 and Mtu182.
INSTANTIATE_TEST_SUITE_P(Framing, PairingExchange, ::testing::Values(0, 20, 182),
                         [](const ::testing::TestParamInfo<int>& framing) {
                             return framing.param == 0 ? std::string("Whole") : "Mtu" + std::to_string(framing.param);
                         });

} // namespace
} // namespace rede
