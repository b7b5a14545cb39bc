/*
 * Checks the pairing primitives against values worked out by other means. The proof, commitment
 * and comparison code are compared with a Python script that gets the same 200 sets of inputs,
 * while equality and the name field are checked against fixed tables. Inputs come from a counter
 * rather than a random source, so a failing case recurs on the next run. The name field is one
 * length byte followed by at most 64 bytes of UTF-8, and its tests cover both the cutting of long
 * names and the refusal of bad fields.
 */
#include "kit/link/pairing_crypto.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/protocol_constants.hpp"
#include "support/crypto_hex.hpp"
#include "support/python_oracle.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace rede {
namespace {

using test::hexBytes;
using test::hexString;

// Reproducible inputs: SHA-256 of a counter.
crypto::Bytes pseudoRandom(std::size_t count, std::uint32_t& counter) {
    crypto::Bytes out;
    while (out.size() < count) {
        const std::string seed = "seed-" + std::to_string(counter++);
        const crypto::Digest d = crypto::sha256(seed);
        // The last digest is cut to fit: 16 bytes use half of one digest, and the next call starts
        // from a fresh counter value, so no two calls share a digest.
        out.insert(out.end(), d.begin(), d.begin() + std::min<std::size_t>(32, count - out.size()));
    }
    return out;
}

TEST(PairingCrypto, ProofCommitmentAndCodeMatchAnIndependentComputation) {
    struct Case {
        crypto::Bytes secret, phoneKey, macKey, ephemeral, nm, np;
    };
    // One counter feeds every field, and braced initialisers run left to right, so each field gets
    // the same bytes on every run.
    std::uint32_t counter = 0;
    std::vector<Case> cases;
    std::ostringstream input;
    input << hexString(crypto::bytesOf(protocol_constants::pairingProofLabel)) << ' '
          << hexString(crypto::bytesOf(protocol_constants::sasCommitmentLabel)) << ' '
          << hexString(crypto::bytesOf(protocol_constants::comparisonCodeLabel)) << '\n';
    for (int i = 0; i < 200; ++i) {
        // Both proof key sizes in use: the invitation secret and nm ‖ np.
        Case c{pseudoRandom(i % 2 ? 16 : 32, counter),
               pseudoRandom(32, counter),
               pseudoRandom(32, counter),
               pseudoRandom(32, counter),
               pseudoRandom(16, counter),
               pseudoRandom(16, counter)};
        input << hexString(c.secret) << ' ' << hexString(c.phoneKey) << ' ' << hexString(c.macKey) << ' '
              << hexString(c.ephemeral) << ' ' << hexString(c.nm) << ' ' << hexString(c.np) << '\n';
        cases.push_back(std::move(c));
    }

    // Each line after the labels is one case. The code is printed with an underscore in the middle
    // because the reader below splits on white space: 1234 is padded to 001234 and printed as
    // 001_234.
    const std::string output = test::oracle::runPython(R"(
import hashlib, hmac, sys
lines = sys.stdin.read().split('\n')
proofLabel, commitLabel, codeLabel = (bytes.fromhex(x) for x in lines[0].split())
for line in lines[1:]:
    if not line: continue
    secret, phone, mac, eph, nm, np = (bytes.fromhex(x) for x in line.split())
    proof = hmac.new(secret, proofLabel + phone + mac + eph, hashlib.sha256).hexdigest()
    commit = hashlib.sha256(commitLabel + mac + phone + nm).hexdigest()
    v = int.from_bytes(hashlib.sha256(codeLabel + mac + phone + nm + np).digest()[:4], 'big') % 1000000
    t = '%06u' % v
    print(proof, commit, t[:3] + '_' + t[3:])
)",
                                                       input.str());

    std::istringstream lines(output);
    bool sawLeadingZero = false;
    for (const Case& c : cases) {
        std::string proof, commitment, code;
        // Stops here if the output runs short, before code[3] is written in a string that may be
        // empty.
        ASSERT_TRUE(lines >> proof >> commitment >> code);
        // Puts back the space that PairingCrypto::code places between the two groups, giving 001
        // 234.
        code[3] = ' ';
        EXPECT_EQ(hexString(PairingCrypto::proof(c.secret, c.phoneKey, c.macKey, c.ephemeral)), proof);
        EXPECT_EQ(hexString(PairingCrypto::commitment(c.macKey, c.phoneKey, c.nm)), commitment);
        const std::string ours = PairingCrypto::code(c.macKey, c.phoneKey, c.nm, c.np);
        EXPECT_EQ(ours, code);
        ASSERT_EQ(ours.size(), 7u);
        sawLeadingZero = sawLeadingZero || ours[0] == '0';
    }
    // About one code in ten starts with 0, so 200 cases all but surely include one; without it,
    // lost zero padding would go unnoticed.
    EXPECT_TRUE(sawLeadingZero) << "no code below 100 000 among the inputs";
}

TEST(PairingCrypto, ConstantTimeEqualityComparesWholeStrings) {
    EXPECT_TRUE(PairingCrypto::equal({}, {}));
    EXPECT_TRUE(PairingCrypto::equal(hexBytes("0102"), hexBytes("0102")));
    EXPECT_FALSE(PairingCrypto::equal(hexBytes("0102"), hexBytes("0103")));
    // A prefix must not count as equal, which a loop over the shorter length alone would allow.
    EXPECT_FALSE(PairingCrypto::equal(hexBytes("0102"), hexBytes("010200")));
    EXPECT_FALSE(PairingCrypto::equal(hexBytes("01"), {}));
}

TEST(PairingCrypto, NameFieldCutsWholeCharactersAt64Bytes) {
    const std::string a62(62, 'a'), a63(63, 'a'), a64(64, 'a');
    std::string fourByteChars;
    // 17 characters of 4 bytes make 68 bytes, so the cut at 64 keeps exactly 16 of them.
    for (int i = 0; i < 17; ++i) fourByteChars += "\xF0\x9F\x98\x80"; // U+1F600
    struct Case {
        std::string label, name, kept;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"70 letters", std::string(70, 'x'), std::string(64, 'x')},
        {"exactly 64 bytes", a64, a64},
        {"65 bytes ending in a 2-byte letter", a63 + "\xC3\xA9", a63},
        {"4-byte characters", fourByteChars, fourByteChars.substr(0, 64)},
        // e + combining acute is one character: it goes whole, not just its accent.
        {"combining mark across the cut", a62 + "e\xCC\x81", a62},
        // The first regional indicator alone would fit exactly.
        {"flag across the cut", std::string(60, 'a') + "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", std::string(60, 'a')},
        {"Chinese", "\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84 iPhone", "\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84 iPhone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const crypto::Bytes field = PairingCrypto::nameField(c.name);
        ASSERT_FALSE(field.empty());
        EXPECT_EQ(field[0], c.kept.size());
        EXPECT_EQ(std::string(field.begin() + 1, field.end()), c.kept);
        EXPECT_EQ(PairingCrypto::name(field), c.kept);
    }
}

// A host name need not be UTF-8; the other end must still be able to read the field.
TEST(PairingCrypto, NameFieldOfTextThatIsNotUTF8IsReadable) {
    // In turn: a byte that never occurs in UTF-8, a lead byte without its continuation, an encoded
    // surrogate, and a three-byte character cut short. In the last, 61 letters plus one 3-byte
    // replacement character fill the 64 bytes exactly.
    const std::vector<std::string> names = {"Mac\xFF", "\xC3(", "ok\xED\xA0\x80", std::string(61, 'a') + "\xE5\xBC"};
    for (const std::string& name : names) {
        SCOPED_TRACE(hexString(crypto::bytesOf(name)));
        const crypto::Bytes field = PairingCrypto::nameField(name);
        std::string read;
        ASSERT_NO_THROW(read = PairingCrypto::name(field));
        EXPECT_NE(read.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_LE(read.size(), 64u);
    }
}

TEST(PairingCrypto, NameFieldDecoding) {
    struct Case {
        std::string label;
        crypto::Bytes field;
        std::optional<std::string> name; // none: malformed
    };
    // The length byte 0x41 is 65 and 65 letters follow, so the length matches the data and the
    // 64-byte limit is what refuses the field.
    crypto::Bytes over64{0x41};
    over64.insert(over64.end(), 65, 'a');
    const std::vector<Case> cases = {
        {"empty field", {}, std::nullopt},
        {"zero length", {0x00}, ""},
        {"short", hexBytes("056162"), std::nullopt},
        {"length above 64", over64, std::nullopt},
        {"trailing bytes ignored", hexBytes("02616263"), "ab"},
        {"invalid UTF-8", hexBytes("02C328"), std::nullopt},
        {"encoded surrogate", hexBytes("03EDA080"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Tests whether a name is expected, not whether it is empty: the zero-length row expects
        // an empty string and takes this branch.
        if (c.name) {
            EXPECT_EQ(PairingCrypto::name(c.field), *c.name);
        } else {
            try {
                PairingCrypto::name(c.field);
                ADD_FAILURE() << "decoded";
            } catch (const PairingFailure& failure) {
                EXPECT_EQ(failure.code(), PairingFailure::malformed);
            }
        }
    }
}

} // namespace
} // namespace rede
