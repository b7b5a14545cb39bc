/*
 * Checks the crypto wrappers against published test vectors and, for SHA-256, against libsodium
 * called directly. Small helpers build byte strings from text, ranges or a seeded generator, and
 * many results are compared as hex so that a failure prints readably. Where an operation has a raw
 * form and a key type, or a returning and a buffer form, both get the same input and must agree.
 * The public, portable and accelerated SHA-256 functions go through the same vectors and the same
 * length sweep. The tests pass no state to one another.
 */
#include "kit/platform/crypto.hpp"

#include "support/crypto_hex.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(REDE_PORTABLE)
// Selects the branch of the CPU test further down. On other processors, or with REDE_PORTABLE set,
// that test expects hasShaExtensions() to be false, so this condition has to match the one the
// library is built with.
#define REDE_SHA_EXTENSIONS 1
#include <cpuid.h>
#endif
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace rede::crypto {
namespace {

using test::hexArray;
using test::hexBytes;
using test::hexString;

Bytes repeated(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes text(std::string_view s) {
    const ByteView view = bytesOf(s);
    return Bytes(view.begin(), view.end());
}

Bytes range(std::uint8_t first, std::uint8_t lastInclusive) {
    Bytes out;
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0, and
    // range(0xb0, 0xff) would never end. As written it stops after 80 bytes.
    for (unsigned b = first; b <= lastInclusive; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(CryptoX25519, MatchesRfc7748KeyAgreement) {
    const auto alice = hexArray<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const auto bob = hexArray<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alicePublic = x25519PublicKey(alice);
    const auto bobPublic = x25519PublicKey(bob);
    EXPECT_EQ(hexString(alicePublic), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hexString(bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    ASSERT_TRUE(x25519(alice, bobPublic));
    EXPECT_EQ(hexString(*x25519(alice, bobPublic)), shared);
    EXPECT_EQ(hexString(*x25519(bob, alicePublic)), shared);

    // The key type agrees with the raw functions.
    const auto key = Curve25519PrivateKey::fromRaw(alice);
    EXPECT_EQ(key.publicKey(), alicePublic);
    ASSERT_TRUE(key.sharedSecret(bobPublic));
    EXPECT_EQ(hexString(key.sharedSecret(bobPublic)->bytes()), shared);
}

// A peer key of small order would make the shared secret all zeros whatever the private key is,
// because X25519 scalars are multiples of 8 and these points have an order dividing 8. Both the
// raw function and the key type must report that as no result instead of handing out the zero
// value.
TEST(CryptoX25519, SmallOrderPeerKeysGiveNothing) {
    const auto secret = hexArray<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const std::vector<std::string> smallOrder = {
        "0000000000000000000000000000000000000000000000000000000000000000", // 0
        "0100000000000000000000000000000000000000000000000000000000000000", // 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p − 1
    };
    for (const auto& hex : smallOrder) {
        SCOPED_TRACE(hex);
        EXPECT_FALSE(x25519(secret, hexArray<32>(hex)));
        EXPECT_FALSE(Curve25519PrivateKey::fromRaw(secret).sharedSecret(hexArray<32>(hex)));
    }
}

TEST(CryptoX25519, RawKeysMustBe32Bytes) {
    EXPECT_THROW(Curve25519PrivateKey::fromRaw(Bytes(31)), InvalidKeyError);
    EXPECT_THROW(Curve25519PrivateKey::fromRaw(Bytes(33)), InvalidKeyError);
    EXPECT_NO_THROW(Curve25519PrivateKey::fromRaw(Bytes(32, 7)));
}

TEST(CryptoAead, MatchesRfc8439Vector) {
    const auto key = hexArray<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = hexArray<12>("070000004041424344454647");
    const auto aad = hexBytes("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                                  "for the future, sunscreen would be it.";
    // The sealed form is the ciphertext followed by the 16-byte tag: 228 hex digits for 114 bytes
    // of text, then the 32 digits of the last row, 130 bytes in all.
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";

    const Bytes sealed = aeadSeal(key, nonce, bytesOf(plaintext), aad);
    EXPECT_EQ(hexString(sealed), expected);

    const auto opened = aeadOpen(key, nonce, sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);

    // Any changed byte of ciphertext, tag, additional data or nonce fails.
    Bytes tampered = sealed;
    tampered[0] ^= 1;
    EXPECT_FALSE(aeadOpen(key, nonce, tampered, aad));
    tampered = sealed;
    tampered.back() ^= 0x80;
    EXPECT_FALSE(aeadOpen(key, nonce, tampered, aad));
    Bytes otherAad = aad;
    otherAad[3] ^= 1;
    EXPECT_FALSE(aeadOpen(key, nonce, sealed, otherAad));
    auto otherNonce = nonce;
    otherNonce[11] ^= 1;
    EXPECT_FALSE(aeadOpen(key, otherNonce, sealed, aad));
    // Too short to hold a tag.
    EXPECT_FALSE(aeadOpen(key, nonce, Bytes(15), aad));
}

TEST(CryptoAead, SealIntoBufferRefusesWrongSize) {
    const Key32 key{};
    const Nonce12 nonce{};
    Bytes out(3 + aeadTagLength);
    EXPECT_NO_THROW(aeadSeal(key, nonce, Bytes(3), {}, std::span<std::uint8_t>(out)));
    EXPECT_EQ(out, aeadSeal(key, nonce, Bytes(3), {}));
    Bytes small(3 + aeadTagLength - 1);
    EXPECT_THROW(aeadSeal(key, nonce, Bytes(3), {}, std::span<std::uint8_t>(small)), CryptoError);
}

// HMAC-SHA-256 hashes a key longer than its 64-byte block before use. The two 131-byte keys go
// down that path, while the shorter keys do not.
TEST(CryptoHmac, MatchesRfc4231) {
    struct Case {
        const char* name;
        Bytes key;
        Bytes data;
        std::string mac; // a prefix where the case truncates
    };
    const std::string largeKeyData = "This is a test using a larger than block-size key and a larger than block-size "
                                     "data. The key needs to be hashed before being used by the HMAC algorithm.";
    const std::vector<Case> cases = {
        {"1", repeated(0x0b, 20), hexBytes("4869205468657265"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", hexBytes("4a656665"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", range(0x01, 0x19), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5 (truncated)", repeated(0x0c, 20), hexBytes("546573742057697468205472756e636174696f6e"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"6 (131-byte key)", repeated(0xaa, 131),
         hexBytes("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
                  "204669727374"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 (131-byte key, long data)", repeated(0xaa, 131), text(largeKeyData),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts the computed MAC to the length of the expected one. For case 5 that is 32 hex
        // digits, the first 16 bytes; for the full 64-digit values the cut changes nothing.
        EXPECT_EQ(hexString(hmacSha256(c.key, c.data)).substr(0, c.mac.size()), c.mac);
    }
}

TEST(CryptoSha256, MatchesKnownDigests) {
    EXPECT_EQ(hexString(sha256(std::string_view(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexString(sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Calls libsodium without going through the hash functions under test, so that it can serve as
// their reference.
Digest libsodiumSha256(ByteView bytes) {
    ensureInitialized();
    static constexpr unsigned char none = 0;
    Digest out{};
    // An empty view may hold a null data pointer. The address of none stands in for it, and with a
    // size of 0 nothing is read from it.
    crypto_hash_sha256(out.data(), bytes.empty() ? &none : bytes.data(), bytes.size());
    return out;
}

// The standard fixes the output of mt19937 for a given seed, so a failing input can be made again
// from its count and seed. The low eight bits of each draw are kept.
Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// The lengths reach different padding cases. Padding needs at least 9 bytes, so 56 bytes of
// message (448 bits) come to 65 and spill into a second 64-byte block, while 112 bytes come to 121
// and fit in two. One million is 15,625 full blocks, so the padding fills a block of its own.
TEST(CryptoSha256, EveryPathMatchesNistVectors) {
    const struct {
        const char* name;
        Bytes message;
        const char* digest;
    } cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
              "nopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", repeated('a', 1'000'000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexString(sha256(c.message)), c.digest);
        EXPECT_EQ(hexString(detail::sha256Portable(c.message)), c.digest);
        const auto accelerated = detail::sha256Accelerated(c.message);
        ASSERT_EQ(accelerated.has_value(), detail::hasShaExtensions());
        if (accelerated) {
            EXPECT_EQ(hexString(*accelerated), c.digest);
        }
    }
}

TEST(CryptoSha256, UsesTheShaExtensionsExactlyWhenTheCpuHasThem) {
#ifdef REDE_SHA_EXTENSIONS
    // These receive the four registers and are overwritten by the second query, so the SSE4.1 bit
    // from leaf 1 has to be saved first.
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
    const bool sse41 = (c & bit_SSE4_1) != 0;
    const bool sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
    EXPECT_EQ(detail::hasShaExtensions(), sha && sse41);
#else
    EXPECT_FALSE(detail::hasShaExtensions());
    EXPECT_FALSE(detail::sha256Accelerated(bytesOf("abc")).has_value());
#endif
}

// Every padding layout (one or two final blocks, lengths at and around block
// boundaries), unaligned starts, and long inputs, against libsodium itself.
void expectAgreesWithLibsodium(const std::function<Digest(ByteView)>& hash) {
    // The largest offset, 7, plus the longest message, 1000, ends at 1007, within the 1008 bytes
    // of the buffer. An added offset above 8 would make subspan() run past the end.
    const Bytes buffer = randomBytes(1001 + 7, 1);
    for (std::size_t offset : {0u, 1u, 3u, 7u}) {
        // Covers both padding forms many times over: a tail of 55 bytes needs 55 + 9 = 64 and
        // closes in one block, a tail of 56 needs 65 and takes two.
        for (std::size_t length = 0; length <= 1000; ++length) {
            const ByteView message = ByteView(buffer).subspan(offset, length);
            ASSERT_EQ(hexString(hash(message)), hexString(libsodiumSha256(message)))
                << "length " << length << " at offset " << offset;
        }
    }
    for (std::size_t length : {65'536u, 1'048'576u + 55u, 3'000'017u}) {
        const Bytes large = randomBytes(length, static_cast<unsigned>(length));
        ASSERT_EQ(hexString(hash(large)), hexString(libsodiumSha256(large))) << "length " << length;
    }
}

TEST(CryptoSha256, AgreesWithLibsodiumOnEveryLength) {
    expectAgreesWithLibsodium([](ByteView m) { return sha256(m); });
    expectAgreesWithLibsodium([](ByteView m) { return detail::sha256Portable(m); });
}

TEST(CryptoSha256, AcceleratedPathAgreesWithLibsodiumOnEveryLength) {
    // The skip has to come before the sweep, whose lambda dereferences the optional without a
    // check; on a CPU without the extensions it is empty.
    if (!detail::hasShaExtensions()) {
        GTEST_SKIP() << "this CPU has no SHA extensions";
    }
    expectAgreesWithLibsodium([](ByteView m) { return *detail::sha256Accelerated(m); });
}

// The outputs are 42, 82 and 42 bytes long. None is a multiple of the 32-byte hash, so the last
// block has to be cut in all three cases.
TEST(CryptoHkdf, MatchesRfc5869) {
    struct Case {
        const char* name;
        Bytes ikm, salt, info;
        std::string okm;
    };
    const std::vector<Case> cases = {
        {"1", repeated(0x0b, 22), range(0x00, 0x0c), range(0xf0, 0xf9),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"2 (long inputs)", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
         "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"3 (no salt, no info)",
         repeated(0x0b, 22),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two hex digits stand for one byte, hence the halved length: 84 digits ask for 42 bytes.
        EXPECT_EQ(hexString(hkdfSha256(c.ikm, c.salt, c.info, c.okm.size() / 2)), c.okm);
        // The buffer form writes the same bytes.
        Bytes out(c.okm.size() / 2);
        hkdfSha256(c.ikm, c.salt, c.info, std::span<std::uint8_t>(out));
        EXPECT_EQ(hexString(out), c.okm);
    }
    // The extract step of case 1 is plain HMAC with the salt as key.
    EXPECT_EQ(hexString(hmacSha256(range(0x00, 0x0c), repeated(0x0b, 22))),
              "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
}

// HKDF numbers its output blocks with one byte starting at 1, so 255 blocks of 32 bytes, 8160 in
// all, are the most it can give. A request for 8161 throws, and one for 0 returns an empty result.
TEST(CryptoHkdf, LengthLimitIs255Blocks) {
    EXPECT_EQ(hkdfSha256(Bytes{1}, {}, {}, 255 * 32).size(), 255u * 32);
    EXPECT_EQ(hkdfSha256(Bytes{1}, {}, {}, 0).size(), 0u);
    EXPECT_THROW(hkdfSha256(Bytes{1}, {}, {}, 255 * 32 + 1), CryptoError);
}

TEST(CryptoBase64, MatchesRfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        const ByteView bytes = bytesOf(plain);
        EXPECT_EQ(base64Encode(bytes), encoded);
        ASSERT_TRUE(base64Decode(encoded));
        EXPECT_EQ(*base64Decode(encoded), Bytes(bytes.begin(), bytes.end()));

        std::string unpadded = encoded;
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(base64URLEncode(bytes), unpadded);
        ASSERT_TRUE(base64URLDecode(unpadded));
        EXPECT_EQ(*base64URLDecode(unpadded), Bytes(bytes.begin(), bytes.end()));
        // Padding is optional on the URL-safe side.
        ASSERT_TRUE(base64URLDecode(encoded));
        EXPECT_EQ(*base64URLDecode(encoded), Bytes(bytes.begin(), bytes.end()));
    }
}

TEST(CryptoBase64, AlphabetsDifferOnlyInTheirLastTwoCharacters) {
    // Read in groups of six bits, these bytes are 111110 111111 111110 111111, or 62, 63, 62, 63:
    // just the two values whose characters differ between the alphabets.
    const Bytes bytes = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64URLEncode(bytes), "-_-_");
    EXPECT_FALSE(base64Decode("-_-_"));
    EXPECT_FALSE(base64URLDecode("+/+/"));
    // 32 bytes are 43 characters without padding, 16 bytes 22.
    EXPECT_EQ(base64URLEncode(Bytes(32, 0xff)).size(), 43u);
    EXPECT_EQ(base64URLEncode(Bytes(16, 0xff)).size(), 22u);
}

// A given byte string must have a single accepted spelling in the standard form. In Zh== the h is
// 33, or 100001, and its last four bits belong to no byte, so a decoder that ignored them would
// read the same text as Zg==.
TEST(CryptoBase64, DecodingIsStrict) {
    const std::vector<std::string> standardRejects = {
        "Zg",     // padding missing
        "Zg=",    // padding short
        "Zh==",   // unused bits not zero
        "Zm9v ",  // white space
        " Zm9v",  //
        "Zm9\nv", //
        "Zm9v=",  // stray padding
        "Zm9v====",
        "Z",     // a lone character
        "Zm9v*", // outside the alphabet
        "Zg==Zg==",
    };
    for (const auto& text : standardRejects) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text));
    }
    // The URL form takes full padding or none, as the vectors above show; Zg= has one sign where
    // two belong and is refused.
    const std::vector<std::string> urlRejects = {"Zh", "Z", "Zm9v ", "Zm9v*", "Zg=", "Zm9v="};
    for (const auto& text : urlRejects) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64URLDecode(text));
    }
}

// These check the answers, not the time taken. Different lengths give false instead of an error,
// and an empty string differs from a single zero byte.
TEST(CryptoCompare, ConstantTimeEqualityOnContentAndLength) {
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_TRUE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2}));
    EXPECT_FALSE(constantTimeEqual(Bytes{}, Bytes{0}));
}

TEST(CryptoSecretKey, IsWipedWhenMovedFromOrOverwritten) {
    Bytes buffer(32, 0xAB);
    wipe(buffer);
    EXPECT_EQ(buffer, Bytes(32, 0));

    SecretKey key = SecretKey::fromBytes(Bytes(32, 0x5A));
    // key is read again after the move on purpose: the move has to leave 32 zero bytes behind, so
    // that the secret does not stay in two places.
    SecretKey moved = std::move(key);
    EXPECT_EQ(Bytes(moved.bytes().begin(), moved.bytes().end()), Bytes(32, 0x5A));
    EXPECT_EQ(key.bytes(), Key32{}); // the moved-from key holds nothing any more

    SecretKey target = SecretKey::fromBytes(Bytes(32, 0x11));
    target = std::move(moved);
    EXPECT_EQ(Bytes(target.bytes().begin(), target.bytes().end()), Bytes(32, 0x5A));
    EXPECT_EQ(moved.bytes(), Key32{});
    EXPECT_THROW(SecretKey::fromBytes(Bytes(31)), InvalidKeyError);
    EXPECT_TRUE(SecretKey::fromBytes(Bytes(32, 1)) == SecretKey::fromBytes(Bytes(32, 1)));
    EXPECT_FALSE(SecretKey::fromBytes(Bytes(32, 1)) == SecretKey::fromBytes(Bytes(32, 2)));
}

TEST(CryptoRandom, SystemRandomFillsAndKeysDiffer) {
    SystemRandom random;
    Bytes a(32), b(32);
    random.fill(a);
    random.fill(b);
    EXPECT_NE(a, b);                        // 2^-256 chance of a false failure
    random.fill(std::span<std::uint8_t>()); // an empty request is fine
    // A public key follows from its private key alone, so two different public keys prove that
    // generate() drew two different private keys.
    EXPECT_NE(Curve25519PrivateKey::generate(random).publicKey(), Curve25519PrivateKey::generate(random).publicKey());
}

} // namespace
} // namespace rede::crypto
