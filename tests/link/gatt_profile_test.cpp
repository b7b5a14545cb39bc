/*
 * Pins the peer info value that a Mac publishes, the handshake prologue derived from it, and the
 * GATT properties and permissions of each attribute. The peer info has 13 bytes: format, protocol,
 * two capability bytes with the low one first, the 8-byte key ID and a status byte. One
 * constructor builds the value from its parts and the other checks received bytes, so the tests
 * build a good value and then damage one part at a time. RedeGATTSecurity is built from the set of
 * attributes that need encryption, and the remaining tests compare what it reports for different
 * sets.
 */
#include "kit/link/peer_info.hpp"

#include "kit/link/protocol_constants.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "kit/model/protocol_error.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using crypto::Bytes;

// Eight different bytes, so a shifted or reversed copy does not compare equal.
const Bytes keyID = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

// Returns nothing when the bytes are accepted, so a table row can expect success and failure in
// the same way.
std::optional<ProtocolError::Code> readError(const Bytes& bytes) {
    try {
        PeerInfo info(bytes);
    } catch (const ProtocolError& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(PeerInfo, MacValueLayout) {
    const PeerInfo info(keyID, PeerInfo::macCapabilities, 0b101);
    // Capabilities 0x0019 appear as 0x19, 0x00, and the status 0b101 is the final 5.
    EXPECT_EQ(info.bytes(), (Bytes{0x01, 0x01, 0x19, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x05}));
    const auto id = info.keyID();
    EXPECT_EQ(Bytes(id.begin(), id.end()), keyID);
    EXPECT_EQ(info.capabilities(), 0x0019);
    EXPECT_EQ(info.status(), 5);
    // Capabilities are little-endian.
    EXPECT_EQ(PeerInfo(keyID, 0xBE08, 0).bytes()[2], 0x08);
    EXPECT_EQ(PeerInfo(keyID, 0xBE08, 0).bytes()[3], 0xBE);
}

TEST(PeerInfo, KeyIDMustHaveEightBytes) {
    for (std::size_t size : {0u, 7u, 9u, 32u}) {
        SCOPED_TRACE(size);
        try {
            PeerInfo(Bytes(size, 1), 0x19, 0);
            ADD_FAILURE() << "accepted";
        } catch (const ProtocolError& error) {
            EXPECT_EQ(error.code(), ProtocolError::malformed);
        }
    }
}

TEST(PeerInfo, KeyIDIsTheHeadOfTheKeysDigest) {
    const Bytes publicKey(32, 0x42);
    const auto digest = crypto::sha256(publicKey);
    const auto id = PeerInfo::keyIDFor(publicKey);
    // The length comes from the ID, so this compares 8 bytes and ignores the other 24 of the
    // digest.
    EXPECT_TRUE(std::equal(id.begin(), id.end(), digest.begin()));
}

TEST(PeerInfo, ReadingChecksInOrder) {
    const Bytes good = PeerInfo(keyID, 0x19, 0).bytes();
    // Works on a fresh copy of the good value, so each row has exactly one changed byte.
    auto with = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = good;
        b[offset] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<ProtocolError::Code> error;
    };
    Bytes longer = good;
    longer.push_back(0xEE);
    // This value is one byte short and also has a wrong format. Getting malformed for it, not
    // unsupportedVersion, proves that the size is checked first.
    Bytes shortAndWrongVersion(good.begin(), good.end() - 1);
    shortAndWrongVersion[0] = 2;
    // The format byte must be 1, while a protocol of 2 is accepted and 0 is not. Of the
    // capabilities the 0x08 bit is required: 0x19 contains it, 0x11 does not, and 0x08 alone is
    // enough.
    const std::vector<Case> cases = {
        {"valid", good, std::nullopt},
        {"14 bytes", longer, std::nullopt},
        {"12 bytes", Bytes(good.begin(), good.end() - 1), ProtocolError::malformed},
        {"empty", {}, ProtocolError::malformed},
        {"size before version", shortAndWrongVersion, ProtocolError::malformed},
        {"format 2", with(0, 2), ProtocolError::unsupportedVersion},
        {"format 0", with(0, 0), ProtocolError::unsupportedVersion},
        {"protocol 0", with(1, 0), ProtocolError::unsupportedVersion},
        {"protocol 2", with(1, 2), std::nullopt},
        {"capabilities 0x0011", with(2, 0x11), ProtocolError::unsupportedVersion},
        {"capability 0x08 alone", with(2, 0x08), std::nullopt},
        {"capability 0x08 in the high byte only",
         [&] {
             // The field now reads 0x0800. Read with the bytes swapped it would be 0x0008 and
             // would pass, so this row guards the byte order.
             Bytes b = with(2, 0x00);
             b[3] = 0x08;
             return b;
         }(),
         ProtocolError::unsupportedVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(c.bytes), c.error);
    }
    // A longer value is kept whole.
    EXPECT_EQ(PeerInfo(longer).bytes(), longer);
    // The status comes from offset 12, not from the end, so the extra 0xEE is not taken for it.
    EXPECT_EQ(PeerInfo(longer).status(), good[12]);
}

// prologue takes an enum or a raw byte, and the enum's number is what ends up in the prologue.
enum class TestMode : std::uint8_t { session = 1, qr = 2, sas = 3 };

TEST(PeerInfo, PrologueBindsMagicModeAndEverythingButTheStatus) {
    const PeerInfo info(keyID, 0x19, 0b001);
    const Bytes session = info.prologue(TestMode::session);
    // 18 bytes are 4 of magic, one fixed 0x01, one for the mode and the first 12 of the peer info.
    ASSERT_EQ(session.size(), 18u);
    const auto magic = crypto::bytesOf(protocol_constants::prologueMagic);
    EXPECT_TRUE(std::equal(magic.begin(), magic.end(), session.begin()));
    EXPECT_EQ(session[4], 0x01);
    EXPECT_EQ(session[5], 1);
    // Stops before byte 12, the status.
    EXPECT_TRUE(std::equal(info.bytes().begin(), info.bytes().begin() + 12, session.begin() + 6));

    Bytes qr = info.prologue(TestMode::qr);
    EXPECT_EQ(qr[5], 2);
    // With the mode set back to 1 the whole prologue must match, which shows that the mode touches
    // no other byte.
    qr[5] = 1;
    EXPECT_EQ(qr, session); // the modes differ only in byte 5
    EXPECT_EQ(info.prologue(std::uint8_t{3}), info.prologue(TestMode::sas));

    // The status bits are all inverted here, and the prologue stays the same. A status that
    // changes between reading the value and the handshake therefore does not make the two sides
    // disagree.
    EXPECT_EQ(PeerInfo(keyID, 0x19, 0b110).prologue(TestMode::session), session);
    // A different key ID does change the prologue.
    EXPECT_NE(PeerInfo(Bytes(8, 0), 0x19, 0b001).prologue(TestMode::session), session);
}

TEST(RedeGATTSecurity, AttributesReadOnlyTheirExactRawValues) {
    using A = RedeGATTSecurity::Attribute;
    // Names must match exactly: another case, an empty name or a trailing space gives no
    // attribute.
    EXPECT_EQ(RedeGATTSecurity::attribute("taskStream"), A::taskStream);
    EXPECT_EQ(RedeGATTSecurity::attribute("TaskStream"), std::nullopt);
    EXPECT_EQ(RedeGATTSecurity::attribute(""), std::nullopt);
    EXPECT_EQ(RedeGATTSecurity::attribute("info "), std::nullopt);
    for (A a : RedeGATTSecurity::allAttributes)
        EXPECT_EQ(RedeGATTSecurity::attribute(RedeGATTSecurity::rawValue(a)), a);
    EXPECT_EQ(RedeGATTSecurity::uuid(A::pairing), RedeBluetooth::pairingUUID);
}

TEST(RedeGATTSecurity, PropertiesAndPermissionsFollowTheEncryptedSet) {
    using A = RedeGATTSecurity::Attribute;
    // Expected values for one attribute, outside and inside the encrypted set.
    struct Row {
        A attribute;
        std::uint16_t plainProperties, securedProperties;
        std::uint8_t plainPermissions, securedPermissions;
    };
    // Encryption always changes the permission, from 0x01 to 0x04 or from 0x02 to 0x08. The
    // properties gain a bit only for taskStream, 0x10 to 0x110, and pairing, 0x28 to 0x228; info
    // and control keep theirs.
    const Row rows[] = {
        {A::info, 0x02, 0x02, 0x01, 0x04},
        {A::taskStream, 0x10, 0x110, 0x01, 0x04},
        {A::control, 0x08, 0x08, 0x02, 0x08},
        {A::pairing, 0x28, 0x228, 0x02, 0x08},
    };
    const RedeGATTSecurity plain = RedeGATTSecurity::unencrypted();
    const RedeGATTSecurity streamAndControl = RedeGATTSecurity::encryptedStreamAndControl();
    const RedeGATTSecurity everything{{A::info, A::taskStream, A::control, A::pairing}};
    for (const auto& row : rows) {
        SCOPED_TRACE(RedeGATTSecurity::rawValue(row.attribute));
        EXPECT_EQ(plain.properties(row.attribute), row.plainProperties);
        EXPECT_EQ(plain.permissions(row.attribute), row.plainPermissions);
        EXPECT_EQ(everything.properties(row.attribute), row.securedProperties);
        EXPECT_EQ(everything.permissions(row.attribute), row.securedPermissions);
        // In the mixed set each attribute follows its own membership, so info and pairing must
        // stay plain while the other two are secured.
        const bool secured = row.attribute == A::taskStream || row.attribute == A::control;
        EXPECT_EQ(streamAndControl.properties(row.attribute), secured ? row.securedProperties : row.plainProperties);
        EXPECT_EQ(streamAndControl.permissions(row.attribute), secured ? row.securedPermissions : row.plainPermissions);
    }
    EXPECT_FALSE(plain.requiresLinkEncryption());
    EXPECT_TRUE(streamAndControl.requiresLinkEncryption());
    EXPECT_NE(plain, streamAndControl);
    // The attributes are named in reverse order here, because the order must not matter for
    // equality.
    EXPECT_EQ(streamAndControl, (RedeGATTSecurity{{A::control, A::taskStream}}));
}

TEST(RedeGATTSecurity, BudgetsAndPredicate) {
    EXPECT_EQ(RedeGATTSecurity::Budgets::standard(), RedeGATTSecurity::Budgets{});
    EXPECT_EQ(RedeGATTSecurity::Budgets{}.handshake, 5.0);
    EXPECT_EQ(RedeGATTSecurity::Budgets{}.hello, 5.0);

    const auto plain = RedeGATTSecurity::unencrypted();
    const auto secured = RedeGATTSecurity::encryptedStreamAndControl();
    // The second argument is 9 and still passes, since it counts only when the link must be
    // encrypted; the secured set below refuses even 0.5.
    EXPECT_TRUE(plain.budgetPredicate(1, 9, 2, 3));
    // 2 against 2 fails, so equal is not enough.
    EXPECT_FALSE(plain.budgetPredicate(2, 0, 2, 3)); // w must be below y
    EXPECT_FALSE(plain.budgetPredicate(3, 0, 4, 3)); // and below z
    EXPECT_TRUE(secured.budgetPredicate(1, 0, 2, 3));
    EXPECT_FALSE(secured.budgetPredicate(1, 0.5, 2, 3)); // x may not be above 0
}

} // namespace
} // namespace rede
