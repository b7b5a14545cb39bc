/*
 * Drives payloads through PayloadPipeline in both directions and checks when they are compressed,
 * when they are refused and which error comes out. A sender compresses first and seals second, so
 * opening authenticates before it inflates. The flags travel beside the data: bit 0 marks
 * compression and bit 1 marks sealing. The fixture pairs a mac end with a phone end, and some
 * tests seal through a bare cipher to build packets the pipeline would not produce. The last two
 * tests cover RawDeflate alone and the plaintext double used in place of a sealing pipeline.
 */
#include "kit/link/payload_pipeline.hpp"

#include "kit/link/noise_keys.hpp"
#include "kit/link/raw_deflate.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/platform/deflate.hpp"
#include "support/plaintext_payload_pipeline.hpp"
#include "support/protocol_error_of.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::protocolErrorOf;

using crypto::Bytes;

// Repeats a 51-byte unit until the text is long enough, then cuts it to size, so the end may fall
// inside a unit: 256 bytes are six units, 306 bytes, cut back. The repetition makes the result
// compress well. A count of 0 gives an empty payload.
Bytes jsonLike(std::size_t count) {
    const std::string unit = R"({"i":"0a1b2c3d","s":"running","t":"Fix the build"},)";
    Bytes out;
    while (out.size() < count) out.insert(out.end(), unit.begin(), unit.end());
    out.resize(count);
    return out;
}

class PayloadPipelineTest : public ::testing::Test {
protected:
    PayloadPipelineTest() {
        keys_.iosToMac = crypto::SecretKey::fromBytes(Bytes(32, 0x10));
        keys_.macToIOS = crypto::SecretKey::fromBytes(Bytes(32, 0x20));
    }
    NoiseKeys keys_;
    ChaChaSessionCipher macCipher_ = keys_.makeCipher(LinkSide::mac);
    ChaChaSessionCipher phoneCipher_ = keys_.makeCipher(LinkSide::phone);
    // The pipelines borrow the ciphers by address, so the ciphers are declared first and outlive
    // them. A test may therefore seal with phoneCipher_ directly and open through mac_.
    PayloadPipeline mac_{&macCipher_, {}};
    PayloadPipeline phone_{&phoneCipher_, {}};
};

TEST_F(PayloadPipelineTest, CompressesOnlyAbove256Bytes) {
    struct Case {
        std::size_t size;
        FrameFlags flags;
    };
    // 256 is the last size sent uncompressed and 257 the first one compressed. Size 0 shows that
    // an empty payload is still sealed.
    for (const Case c : {Case{0, FrameFlags{2}}, Case{1, FrameFlags{2}}, Case{256, FrameFlags{2}},
                         Case{257, FrameFlags{3}}, Case{100'000, FrameFlags{3}}}) {
        SCOPED_TRACE(c.size);
        const Bytes payload = jsonLike(c.size);
        const Packet packet = mac_.seal(payload);
        EXPECT_EQ(packet.flags, c.flags);
        // Only the uncompressed size can be predicted: sealing adds 28 bytes, so 0 becomes 28 and
        // 256 becomes 284.
        if (c.flags == FrameFlags{2}) {
            EXPECT_EQ(packet.data.size(), c.size + 28);
        }
        EXPECT_EQ(phone_.open(packet.data, packet.flags), payload);
    }
    // Compressed even when that does not make it shorter.
    Bytes noise(300);
    crypto::SystemRandom().fill(noise);
    const Packet packet = phone_.seal(noise);
    EXPECT_EQ(packet.flags, FrameFlags{3});
    // Random bytes do not shrink, and DEFLATE adds its own block framing, so the packet exceeds
    // 300 + 28 = 328 bytes.
    EXPECT_GT(packet.data.size(), noise.size() + 28);
    EXPECT_EQ(mac_.open(packet.data, packet.flags), noise);
}

TEST_F(PayloadPipelineTest, NoPlainTextPathInEitherDirection) {
    const PayloadPipeline none{};
    // The two sizes lie on either side of the compression threshold, so both routes through seal
    // are refused without a cipher.
    EXPECT_EQ(protocolErrorOf([&] { none.seal(jsonLike(10)); }), ProtocolError::encryptionRequired);
    EXPECT_EQ(protocolErrorOf([&] { none.seal(jsonLike(1000)); }), ProtocolError::encryptionRequired);

    // One properly sealed packet serves all cases below, so what decides the outcome is the flags
    // and the pipeline, not damaged data.
    const Packet sealedPacket = phone_.seal(jsonLike(10));
    struct Case {
        const char* name;
        const PayloadPipeline* pipeline;
        FrameFlags flags;
        ProtocolError::Code error;
    };
    // Unknown flags are malformed even without a cipher, which fixes the order of the checks: the
    // range of the flags first, then the need for encryption.
    const std::vector<Case> cases = {
        {"sealed without a cipher", &none, FrameFlags{2}, ProtocolError::encryptionRequired},
        {"plain while a cipher exists", &mac_, FrameFlags{0}, ProtocolError::encryptionRequired},
        {"compressed plain while a cipher exists", &mac_, FrameFlags{1}, ProtocolError::encryptionRequired},
        {"plain without a cipher", &none, FrameFlags{0}, ProtocolError::encryptionRequired},
        {"flags 4", &mac_, FrameFlags{4}, ProtocolError::malformed},
        {"flags 4 without a cipher", &none, FrameFlags{4}, ProtocolError::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(protocolErrorOf([&] { c.pipeline->open(sealedPacket.data, c.flags); }), c.error);
    }
    // The refusals on mac_ must happen before its cipher is used, so its count of received packets
    // has not moved.
    EXPECT_EQ(macCipher_.received(), 0u);
}

TEST_F(PayloadPipelineTest, DecompressionBombIsTooLarge) {
    // The phone side is hostile here: 2 MiB of zeros, compressed and properly sealed.
    const Bytes bomb = deflate::compress(Bytes(2u << 20, 0), 1u << 30);
    const FrameFlags flags{3};
    // Sealed with the cipher itself because phone_.seal would refuse a 2 MiB payload before
    // sending it.
    const Bytes sealedBomb = phoneCipher_.seal(bomb, flags);
    // Authentication succeeds here, so the limit on inflated output has to stop it: 2 MiB against
    // the 1 MiB that RawDeflate allows.
    EXPECT_EQ(protocolErrorOf([&] { mac_.open(sealedBomb, flags); }), ProtocolError::tooLarge);
}

TEST_F(PayloadPipelineTest, ErrorsOfTheStepsPassThrough) {
    EXPECT_EQ(protocolErrorOf([&] { mac_.seal(Bytes(RawDeflate::limit + 1, 'a')); }), ProtocolError::tooLarge);
    // A compressed flag on data that is no DEFLATE stream.
    const Bytes garbage = phoneCipher_.seal(Bytes(40, 0xFF), FrameFlags{3});
    // The seal is valid, so the failure comes from inflating: a first byte of 0xFF announces a
    // block of the reserved DEFLATE type 3.
    EXPECT_EQ(protocolErrorOf([&] { mac_.open(garbage, FrameFlags{3}); }), ProtocolError::malformed);
    // An authentication failure is not a ProtocolError.
    const Packet packet = phone_.seal(jsonLike(10));
    // Ten bytes were sealed with flags 2. The flags are authenticated together with the data, so
    // claiming 3 fails before anything is inflated.
    EXPECT_THROW(mac_.open(packet.data, FrameFlags{3}), crypto::AuthenticationFailure);
}

TEST(RawDeflate, LimitsAndRoundTrip) {
    const RawDeflate deflate;
    // Empty input is reported as tooLarge too, in both directions. The pipeline does not meet this
    // when sealing, since it leaves payloads up to 256 bytes uncompressed.
    EXPECT_EQ(protocolErrorOf([&] { deflate.compress({}); }), ProtocolError::tooLarge);
    EXPECT_EQ(protocolErrorOf([&] { deflate.decompress({}); }), ProtocolError::tooLarge);
    EXPECT_EQ(protocolErrorOf([&] { deflate.compress(Bytes(RawDeflate::limit + 1, 0)); }), ProtocolError::tooLarge);
    EXPECT_EQ(protocolErrorOf([&] { deflate.decompress(Bytes{0xFF, 0xFF}); }), ProtocolError::malformed);

    const Bytes full = jsonLike(RawDeflate::limit); // exactly 1 MiB both ways
    EXPECT_EQ(deflate.decompress(deflate.compress(full)), full);
    Bytes over = full;
    over.push_back('x');
    // Before :: the name deflate means the namespace, although a local object has the same name.
    // The free function is needed because RawDeflate would refuse one byte over its limit.
    const Bytes overStream = deflate::compress(over, 1u << 30);
    // The repetitive text packs into far less than 1 MiB, so this shows that the limit counts the
    // bytes coming out and not the stream going in.
    EXPECT_EQ(protocolErrorOf([&] { deflate.decompress(overStream); }), ProtocolError::tooLarge);
}

TEST(PlaintextPayloadPipeline, MirrorsThePipelineWithoutSealing) {
    const test::PlaintextPayloadPipeline plain;
    // Without sealing, an empty payload stays empty, with no 28 bytes added.
    EXPECT_EQ(plain.seal({}), (Packet{{}, FrameFlags{0}}));
    EXPECT_EQ(plain.seal(jsonLike(256)).flags, FrameFlags{0});
    const Packet packet = plain.seal(jsonLike(257));
    EXPECT_EQ(packet.flags, FrameFlags{1});
    EXPECT_EQ(plain.open(packet.data, packet.flags), jsonLike(257));
    // The double keeps the pipeline's error codes: sealed data needs a cipher it does not have,
    // and flags 4 are malformed.
    EXPECT_EQ(protocolErrorOf([&] { plain.open(packet.data, FrameFlags{2}); }), ProtocolError::encryptionRequired);
    EXPECT_EQ(protocolErrorOf([&] { plain.open(packet.data, FrameFlags{4}); }), ProtocolError::malformed);
}

} // namespace
} // namespace rede
