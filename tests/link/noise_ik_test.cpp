/*
 * Checks the Noise IK handshake at two levels: NoiseHandshakeState, which runs the pattern, and
 * NoiseIK, which adds roles, phases and the link's keys. The first half replays published test
 * vectors, with their fixed ephemeral keys, and compares each message byte for byte. The second
 * half uses random keys and the link's own prologue to test refusals. The order is fixed: the
 * phone, as initiator, writes message 1, the Mac reads it and writes message 2, the phone reads
 * that, and then each side calls split once.
 */
#include "kit/link/noise_ik.hpp"

#include "kit/link/noise_handshake_state.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/model/protocol_error.hpp"
#include "support/crypto_hex.hpp"
#include "support/protocol_error_of.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace rede {
namespace {

using test::protocolErrorOf;

using crypto::Bytes;
using crypto::Curve25519PrivateKey;
using test::hexBytes;

// --- the published vectors ------------------------------------------------------

const char* const vectorsPath = "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

using Vector = std::map<std::string, std::string>;

// The file holds blocks of name=value lines with blank lines between them, and only blocks of the
// one handshake tested here are kept. A file that cannot be opened gives an empty list, which the
// first test reports.
std::vector<Vector> readIKVectors() {
    std::ifstream in(vectorsPath);
    std::vector<Vector> all;
    Vector current;
    std::string line;
    auto finish = [&] {
        // The count comes first because operator[] would add an empty entry to a block that has no
        // such line.
        if (current.count("handshake") && current["handshake"] == "Noise_IK_25519_ChaChaPoly_SHA256")
            all.push_back(current);
        current.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            finish();
            continue;
        }
        const auto eq = line.find('=');
        // Splits at the first equals sign, so further ones stay in the value; a line without one
        // is ignored.
        if (eq != std::string::npos) current[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The last block may end with the file and not with a blank line, and would be lost without
    // this call.
    finish();
    return all;
}

const std::vector<Vector>& ikVectors() {
    // Read once, on first use, and shared by the tests.
    static const std::vector<Vector> vectors = readIKVectors();
    return vectors;
}

// A missing field gives the same result as an empty one, which suits vectors without a prologue or
// payload.
Bytes field(const Vector& v, const std::string& name) {
    const auto it = v.find(name);
    return it == v.end() ? Bytes{} : hexBytes(it->second);
}

Curve25519PrivateKey keyField(const Vector& v, const std::string& name) {
    return Curve25519PrivateKey::fromRaw(field(v, name));
}

// Copies the bytes from `from` up to but not including `to`. The caller must keep both within the
// buffer, as nothing checks them.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// The handshake hash recomputed from the public transcript alone.
crypto::Digest transcriptHash(const Bytes& prologue, const crypto::Key32& responderStatic, const Bytes& m1,
                              const Bytes& m2) {
    // The protocol name has exactly 32 characters, the size of the digest, so Noise takes it as
    // the first hash value without hashing it.
    crypto::Digest h{};
    const std::string_view name = "Noise_IK_25519_ChaChaPoly_SHA256";
    std::copy(name.begin(), name.end(), h.begin());
    // Each step replaces h with the SHA-256 of h followed by the data, so both the content and the
    // order of the calls below matter.
    auto mix = [&h](crypto::ByteView data) {
        Bytes joined(h.begin(), h.end());
        joined.insert(joined.end(), data.begin(), data.end());
        h = crypto::sha256(crypto::ByteView(joined));
    };
    mix(prologue);
    // In IK the initiator knows the responder's static key beforehand, so it is mixed in before
    // any message.
    mix(responderStatic);
    // Message 1 is a 32-byte ephemeral key, then the initiator's static key as 32 bytes plus a
    // 16-byte tag, up to offset 80, then the encrypted payload. The encrypted forms are hashed,
    // which is why no secret is needed here.
    mix(slice(m1, 0, 32));
    mix(slice(m1, 32, 80));
    mix(slice(m1, 80, m1.size()));
    // Message 2 has no static key, so everything after the 32-byte ephemeral key is the encrypted
    // payload.
    mix(slice(m2, 0, 32));
    mix(slice(m2, 32, m2.size()));
    return h;
}

// The first transport message of each direction, with Noise's own nonce 0 and
// no additional data, pins which split key is which.
void expectTransportKeys(const Vector& v, const crypto::SecretKey& initiatorToResponder,
                         const crypto::SecretKey& responderToInitiator) {
    const crypto::Nonce12 zero{};
    // Messages 0 and 1 are the handshake, so message 2 is the initiator's first transport message
    // and message 3 the responder's.
    EXPECT_EQ(crypto::aeadSeal(initiatorToResponder.bytes(), zero, field(v, "msg_2_payload"), {}),
              field(v, "msg_2_ciphertext"));
    EXPECT_EQ(crypto::aeadSeal(responderToInitiator.bytes(), zero, field(v, "msg_3_payload"), {}),
              field(v, "msg_3_ciphertext"));
}

TEST(NoiseVectors, FileHoldsTheIKCases) {
    // The tests below loop over the vectors and would pass without checking anything if there were
    // none.
    ASSERT_TRUE(std::ifstream(vectorsPath).good()) << vectorsPath << " is missing; run scripts/setup";
    EXPECT_GE(ikVectors().size(), 4u);
}

TEST(NoiseVectors, HandshakeStateMatchesByteForByte) {
    for (const auto& v : ikVectors()) {
        const Bytes prologue = field(v, "prologue");
        SCOPED_TRACE("prologue " + test::hexString(prologue) + ", payload " + v.at("msg_0_payload"));
        const auto initiatorStatic = keyField(v, "init_static");
        const auto responderStatic = keyField(v, "resp_static");

        NoiseHandshakeState initiator(NoiseRole::initiator, initiatorStatic, responderStatic.publicKey(), prologue);
        // The responder gets its own public key as the responder static, since both sides must mix
        // the same key into the hash.
        NoiseHandshakeState responder(NoiseRole::responder, responderStatic, responderStatic.publicKey(), prologue);

        const Bytes m1 =
            initiator.writeMessage(keyField(v, "gen_init_ephemeral"), [&] { return field(v, "msg_0_payload"); });
        EXPECT_EQ(m1, field(v, "msg_0_ciphertext"));
        EXPECT_EQ(responder.readMessage(m1), field(v, "msg_0_payload"));
        // The responder starts without the initiator's key and learns it by decrypting message 1.
        ASSERT_TRUE(responder.remoteStatic());
        EXPECT_EQ(*responder.remoteStatic(), initiatorStatic.publicKey());

        const Bytes m2 =
            responder.writeMessage(keyField(v, "gen_resp_ephemeral"), [&] { return field(v, "msg_1_payload"); });
        EXPECT_EQ(m2, field(v, "msg_1_ciphertext"));
        EXPECT_EQ(initiator.readMessage(m2), field(v, "msg_1_payload"));

        // Both sides could agree on a wrong hash, so they are compared with one computed apart
        // from the handshake code.
        const auto hash = transcriptHash(prologue, responderStatic.publicKey(), m1, m2);
        EXPECT_EQ(initiator.handshakeHash(), hash);
        EXPECT_EQ(responder.handshakeHash(), hash);

        // Both sides return the keys in the same order, initiator to responder first, and not as
        // send and receive.
        const auto [i1, i2] = initiator.split();
        const auto [r1, r2] = responder.split();
        EXPECT_TRUE(i1 == r1);
        EXPECT_TRUE(i2 == r2);
        expectTransportKeys(v, i1, i2);
    }
}

TEST(NoiseVectors, NoiseIKMatchesWithItsPayloadBuilder) {
    for (const auto& v : ikVectors()) {
        const Bytes prologue = field(v, "prologue");
        SCOPED_TRACE("prologue " + test::hexString(prologue) + ", payload " + v.at("msg_0_payload"));
        const auto initiatorStatic = keyField(v, "init_static");
        const auto responderStatic = keyField(v, "resp_static");
        const auto initiatorEphemeral = keyField(v, "gen_init_ephemeral");

        NoiseIK phone(NoiseRole::initiator, initiatorStatic, responderStatic.publicKey(), prologue);
        NoiseIK mac(NoiseRole::responder, responderStatic, responderStatic.publicKey(), prologue);

        // The builder is handed the ephemeral public key of this very message, so a payload can be
        // made to depend on it.
        const Bytes m1 = phone.writeMessage1(initiatorEphemeral, [&](const crypto::Key32& ephemeralPublic) {
            EXPECT_EQ(ephemeralPublic, initiatorEphemeral.publicKey());
            return field(v, "msg_0_payload");
        });
        EXPECT_EQ(m1, field(v, "msg_0_ciphertext"));

        const NoiseIK::Message1 read = mac.readMessage1(m1);
        EXPECT_EQ(read.initiatorStatic, initiatorStatic.publicKey());
        EXPECT_EQ(read.initiatorEphemeral, initiatorEphemeral.publicKey());
        EXPECT_EQ(read.payload, field(v, "msg_0_payload"));
        EXPECT_EQ(mac.remoteStatic(), initiatorStatic.publicKey());

        const Bytes m2 = mac.writeMessage2(keyField(v, "gen_resp_ephemeral"), field(v, "msg_1_payload"));
        EXPECT_EQ(m2, field(v, "msg_1_ciphertext"));
        EXPECT_EQ(phone.readMessage2(m2), field(v, "msg_1_payload"));

        // The hash stays empty until split, even though both messages are done.
        EXPECT_TRUE(phone.handshakeHash().empty());
        const NoiseKeys phoneKeys = phone.split();
        const NoiseKeys macKeys = mac.split();
        EXPECT_EQ(phoneKeys, macKeys);
        EXPECT_EQ(phoneKeys.sessionID, transcriptHash(prologue, responderStatic.publicKey(), m1, m2));
        // With both ends given, the lengths must match too, so a hash that was still empty would
        // fail.
        EXPECT_TRUE(std::equal(phone.handshakeHash().begin(), phone.handshakeHash().end(), phoneKeys.sessionID.begin(),
                               phoneKeys.sessionID.end()));
        // The phone is the initiator, so initiator to responder is iosToMac.
        expectTransportKeys(v, phoneKeys.iosToMac, phoneKeys.macToIOS);
        EXPECT_EQ(phone.phase(), 3);
        EXPECT_EQ(mac.phase(), 3);
    }
}

// --- NoiseIK on the link's own prologue ----------------------------------------

enum class Mode : std::uint8_t { session = 1, qr = 2, sas = 3 };

// The members build on each other in this order: the keys need random_, info_ needs the Mac key
// and prologue_ needs info_. Moving one up would use a member before it is initialised. phone()
// and mac() return a new handshake on each call, all with the same keys and prologue.
class NoiseIKTest : public ::testing::Test {
protected:
    crypto::SystemRandom random_;
    Curve25519PrivateKey macKey_ = Curve25519PrivateKey::generate(random_);
    Curve25519PrivateKey phoneKey_ = Curve25519PrivateKey::generate(random_);
    PeerInfo info_{PeerInfo::keyIDFor(macKey_.publicKey()), PeerInfo::macCapabilities, 0};
    Bytes prologue_ = info_.prologue(Mode::session);

    NoiseIK phone() { return NoiseIK(NoiseRole::initiator, phoneKey_, macKey_.publicKey(), prologue_); }
    NoiseIK mac() { return NoiseIK(NoiseRole::responder, macKey_, macKey_.publicKey(), prologue_); }
    // The bytes are captured by value, so the builder stays valid after the argument is gone.
    static NoiseIK::PayloadBuilder payload(Bytes bytes) {
        return [bytes](const crypto::Key32&) { return bytes; };
    }
};

TEST_F(NoiseIKTest, BothSidesAgreeAndTheirCiphersInteroperate) {
    NoiseIK p = phone();
    NoiseIK m = mac();
    const Bytes m1 = p.writeMessage1(random_, payload({'h', 'i'}));
    // 96 bytes are the 32-byte ephemeral key, 48 for the encrypted static key and the 16-byte tag
    // of the payload; the payload adds 2.
    EXPECT_EQ(m1.size(), 96u + 2);
    const auto read = m.readMessage1(m1);
    EXPECT_EQ(read.initiatorStatic, phoneKey_.publicKey());
    EXPECT_EQ(read.payload, (Bytes{'h', 'i'}));
    const Bytes m2 = m.writeMessage2(random_, {});
    // 32 bytes of ephemeral key and the 16-byte tag of an empty payload.
    EXPECT_EQ(m2.size(), 48u);
    EXPECT_TRUE(p.readMessage2(m2).empty());

    const NoiseKeys phoneKeys = p.split();
    const NoiseKeys macKeys = m.split();
    EXPECT_EQ(phoneKeys, macKeys);
    EXPECT_FALSE(phoneKeys.iosToMac == phoneKeys.macToIOS);

    ChaChaSessionCipher phoneCipher = phoneKeys.makeCipher(LinkSide::phone);
    ChaChaSessionCipher macCipher = macKeys.makeCipher(LinkSide::mac);
    const Bytes hello = {'{', '}'};
    EXPECT_EQ(macCipher.open(phoneCipher.seal(hello, FrameFlags{2}), FrameFlags{2}), hello);
    EXPECT_EQ(phoneCipher.open(macCipher.seal(hello, FrameFlags{2}), FrameFlags{2}), hello);
    // The phone seals with iosToMac.
    const Bytes sealed = phoneCipher.seal(hello, FrameFlags{2});
    // The exchange above would also work if both sides had the two keys swapped, so one message is
    // opened here by hand with the key named. Its first 12 bytes are the nonce and the flag byte
    // is the additional data.
    crypto::Nonce12 nonce{};
    std::copy_n(sealed.begin(), 12, nonce.begin());
    const std::uint8_t ad = 2;
    EXPECT_TRUE(crypto::aeadOpen(phoneKeys.iosToMac.bytes(), nonce, crypto::ByteView(sealed).subspan(12), {&ad, 1}));
}

TEST_F(NoiseIKTest, AnotherPrologueFailsAtTheStaticKeyAndKillsTheResponder) {
    NoiseIK p = phone();
    // Only the mode in the prologue differs. The prologue is not sent but hashed by each side, so
    // the mismatch first shows where message 1 has something to authenticate, at the encrypted
    // static key.
    NoiseIK m(NoiseRole::responder, macKey_, macKey_.publicKey(), info_.prologue(Mode::qr));
    const Bytes m1 = p.writeMessage1(random_, payload({}));
    EXPECT_THROW(m.readMessage1(m1), crypto::AuthenticationFailure);
    EXPECT_EQ(m.phase(), NoiseIK::phaseDead);
    // Dead for good: even a valid message is refused.
    NoiseIK fresh = phone();
    EXPECT_EQ(protocolErrorOf([&] { m.readMessage1(fresh.writeMessage1(random_, payload({}))); }),
              ProtocolError::malformed);
}

TEST_F(NoiseIKTest, ShortMessagesAreRefusedWithoutHarm) {
    NoiseIK p = phone();
    NoiseIK m = mac();
    const Bytes m1 = p.writeMessage1(random_, payload({}));
    ASSERT_EQ(m1.size(), 96u); // the smallest message 1 carries an empty payload
    // One byte below the minimum. The length is checked before the handshake state is touched, so
    // the phase stays 0 and the full message is still accepted afterwards.
    EXPECT_EQ(protocolErrorOf([&] { m.readMessage1(slice(m1, 0, 95)); }), ProtocolError::malformed);
    EXPECT_EQ(m.phase(), 0);
    EXPECT_TRUE(m.readMessage1(m1).payload.empty());

    const Bytes m2 = m.writeMessage2(random_, {});
    // The same holds for the initiator, whose minimum is 48 bytes.
    EXPECT_EQ(protocolErrorOf([&] { p.readMessage2(slice(m2, 0, 47)); }), ProtocolError::malformed);
    EXPECT_EQ(p.phase(), 1);
    EXPECT_NO_THROW(p.readMessage2(m2));
}

TEST_F(NoiseIKTest, WrongRoleOrPhaseIsMalformedAndChangesNothing) {
    NoiseIK p = phone();
    NoiseIK m = mac();
    // Comes from a separate phone, so p itself has not begun and is still in phase 0.
    const Bytes m1Sample = phone().writeMessage1(random_, payload({}));
    EXPECT_EQ(protocolErrorOf([&] { m.writeMessage1(random_, payload({})); }), ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { p.readMessage1(m1Sample); }), ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { p.writeMessage2(random_, {}); }), ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { m.writeMessage2(random_, {}); }), ProtocolError::malformed); // phase 0
    // 48 bytes are long enough for message 2, so it is the phase that causes the refusal and not
    // the length.
    EXPECT_EQ(protocolErrorOf([&] { p.readMessage2(Bytes(48)); }), ProtocolError::malformed);    // phase 0
    EXPECT_EQ(protocolErrorOf([&] { p.split(); }), ProtocolError::malformed);
    EXPECT_EQ(p.phase(), 0);
    EXPECT_EQ(m.phase(), 0);

    const Bytes m1 = p.writeMessage1(random_, payload({}));
    // A second message 1 from the same handshake is refused; a new attempt needs a new NoiseIK.
    EXPECT_EQ(protocolErrorOf([&] { p.writeMessage1(random_, payload({})); }), ProtocolError::malformed);
    m.readMessage1(m1);
    EXPECT_EQ(protocolErrorOf([&] { m.split(); }), ProtocolError::malformed); // after message 1 only
    EXPECT_EQ(m.phase(), 1);
    EXPECT_TRUE(m.handshakeHash().empty());

    p.readMessage2(m.writeMessage2(random_, {}));
    p.split();
    // The keys can be taken once. A second split is refused and leaves the phase at 3, so a
    // misplaced call does not kill a finished handshake.
    EXPECT_EQ(protocolErrorOf([&] { p.split(); }), ProtocolError::malformed);
    EXPECT_EQ(p.phase(), 3);
}

TEST_F(NoiseIKTest, TamperedTagKillsTheResponder) {
    NoiseIK p = phone();
    NoiseIK m = mac();
    Bytes m1 = p.writeMessage1(random_, payload({'x'}));
    const Bytes good = m1;
    // The last byte belongs to the payload's tag, so the static key still decrypts and the failure
    // comes at the very end of the message.
    m1.back() ^= 0x01;
    EXPECT_THROW(m.readMessage1(m1), crypto::AuthenticationFailure);
    EXPECT_EQ(m.phase(), NoiseIK::phaseDead);
    // The undamaged message is refused as well: a failed authentication ends the handshake, unlike
    // a message that is too short.
    EXPECT_EQ(protocolErrorOf([&] { m.readMessage1(good); }), ProtocolError::malformed);
}

TEST_F(NoiseIKTest, SmallOrderEphemeralKeysAreMalformed) {
    // A point of order 8: any private key gives an all-zero shared secret.
    const auto smallOrder = test::hexBytes("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");

    NoiseIK m = mac();
    Bytes m1 = phone().writeMessage1(random_, payload({}));
    // Replaces the first 32 bytes, the ephemeral key, and leaves the rest as it was.
    std::copy(smallOrder.begin(), smallOrder.end(), m1.begin());
    // The altered message could not authenticate either, so malformed instead of
    // AuthenticationFailure shows that the key exchange is refused before decryption. The
    // handshake is dead all the same.
    EXPECT_EQ(protocolErrorOf([&] { m.readMessage1(m1); }), ProtocolError::malformed);
    EXPECT_EQ(m.phase(), NoiseIK::phaseDead);

    NoiseIK p = phone();
    NoiseIK m2 = mac();
    m2.readMessage1(p.writeMessage1(random_, payload({})));
    Bytes reply = m2.writeMessage2(random_, {});
    // The same replacement in message 2, to show that the initiator refuses it too.
    std::copy(smallOrder.begin(), smallOrder.end(), reply.begin());
    EXPECT_EQ(protocolErrorOf([&] { p.readMessage2(reply); }), ProtocolError::malformed);
    EXPECT_EQ(p.phase(), NoiseIK::phaseDead);

    // A small-order pinned Mac key fails the initiator at its first DH.
    NoiseIK pinnedBad(NoiseRole::initiator, phoneKey_, smallOrder, prologue_);
    EXPECT_EQ(protocolErrorOf([&] { pinnedBad.writeMessage1(random_, payload({})); }), ProtocolError::malformed);
    EXPECT_EQ(pinnedBad.phase(), NoiseIK::phaseDead);
}

TEST_F(NoiseIKTest, StaticKeyMustBe32BytesAndBuilderFailuresPassThrough) {
    // Both roles check the length when constructed, here with one byte too few and one too many.
    EXPECT_EQ(protocolErrorOf([&] { NoiseIK(NoiseRole::initiator, phoneKey_, Bytes(31), prologue_); }),
              ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { NoiseIK(NoiseRole::responder, macKey_, Bytes(33), prologue_); }),
              ProtocolError::malformed);

    // A type that the handshake code cannot know, so it has to pass through as it was thrown,
    // without being turned into a ProtocolError.
    struct BuilderFailure {};
    NoiseIK p = phone();
    EXPECT_THROW(p.writeMessage1(random_, [](const crypto::Key32&) -> Bytes { throw BuilderFailure{}; }),
                 BuilderFailure);
    // The builder runs in the middle of writing message 1, when the ephemeral key is already
    // chosen, so its failure leaves a half-made handshake that must not be used again.
    EXPECT_EQ(p.phase(), NoiseIK::phaseDead);
}

} // namespace
} // namespace rede
