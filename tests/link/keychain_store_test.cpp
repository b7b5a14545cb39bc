/*
 * Tests KeychainStore on top of an in-memory secret store whose items are keyed by service and
 * account. The store creates the identity key on first use and keeps it, saves the list of peers
 * as JSON, and gives raw access to single items. The tests reach past it into the map, either to
 * see the exact bytes it wrote or to plant bytes and failures that it must cope with.
 */
#include "kit/link/keychain_error.hpp"
#include "kit/link/keychain_store.hpp"
#include "kit/link/trusted_peer.hpp"
#include "kit/model/protocol_error.hpp"
#include "support/memory_secret_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rede {
namespace {

constexpr const char* service = "ved.iver.uva.pairing.v1";

// Looks in the map directly, so the test sees the stored form without the decoding in
// KeychainStore; at() throws if the item is absent.
std::string stored(const test::MemorySecretStore& store, const std::string& account) {
    const crypto::Bytes& bytes = store.items.at({service, account});
    return std::string(bytes.begin(), bytes.end());
}

// Plants or replaces an item without passing through KeychainStore, which lets a test store values
// that savePeers would not write.
void put(test::MemorySecretStore& store, const std::string& account, std::string_view value) {
    store.items[{service, account}] = crypto::Bytes(value.begin(), value.end());
}

crypto::Bytes filled(std::size_t count, std::uint8_t byte) { return crypto::Bytes(count, byte); }

class KeychainStoreTest : public ::testing::Test {
protected:
    test::MemorySecretStore secrets;
    crypto::SystemRandom random;
    // Must stay below secrets and random, which it is built from. It works on this same secrets
    // object, so failures set there later take effect.
    KeychainStore keychain{service, secrets, random};
};

TEST_F(KeychainStoreTest, FirstStartCreatesTheIdentityOnlyAndLaterStartsKeepIt) {
    // Asking for the peers first must not write anything: after identity() there is still just one
    // item.
    EXPECT_TRUE(keychain.peers().empty());
    const crypto::Curve25519PrivateKey first = keychain.identity();
    EXPECT_EQ(secrets.items.size(), 1u);
    EXPECT_EQ(secrets.items.at({service, "identity"}).size(), 32u);

    // A second store over the same secrets acts as the next start of the program and must find the
    // key, not make another.
    const KeychainStore again(service, secrets, random);
    EXPECT_EQ(again.identity().publicKey(), first.publicKey());
    EXPECT_EQ(secrets.items.size(), 1u);
}

TEST_F(KeychainStoreTest, IdentityFailures) {
    // A damaged key is an error and not a reason to create a new identity, which the paired phones
    // would not know.
    put(secrets, "identity", "31 bytes, which is not a key..");
    EXPECT_THROW(keychain.identity(), crypto::InvalidKeyError);

    secrets.items.clear();
    // The status of the secret store has to come through unchanged, both as a number and in the
    // text.
    secrets.failWrite = -25308;
    try {
        keychain.identity();
        ADD_FAILURE() << "no error";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), -25308);
        EXPECT_NE(error.describe().find("-25308"), std::string::npos);
    }
    // A failed write leaves no item behind, so a later start can try again.
    EXPECT_TRUE(secrets.items.empty());

    secrets.failWrite.reset();
    // A failed read is not the same as a missing item. Taken as missing, it would yield a new
    // identity or an empty peer list.
    secrets.failRead = 5;
    EXPECT_THROW(keychain.identity(), KeychainError);
    EXPECT_THROW(keychain.peers(), KeychainError);
}

TEST_F(KeychainStoreTest, PeerListRoundTrips) {
    keychain.savePeers({});
    // Saving no peers writes an empty array and does not remove the item.
    EXPECT_EQ(stored(secrets, "peers"), "[]");
    EXPECT_TRUE(keychain.peers().empty());

    // The records cover an optional key that is absent and one that is present, a name with a
    // quote, a slash and UTF-8 bytes, and a date with a fraction that binary floating point holds
    // exactly.
    const std::vector<TrustedPeer> peers = {
        {filled(32, 0xFB), "Ann's iPhone / \xE5\xBC\xA0", Date{0}, std::nullopt},
        {filled(32, 0x02), "phone", Date{757382400.25}, filled(32, 0xFF)},
    };
    keychain.savePeers(peers);
    EXPECT_EQ(keychain.peers(), peers);

    const JSONValue json = JSONValue::parse(stored(secrets, "peers"));
    const auto& records = *json.arrayValue();
    ASSERT_EQ(records.size(), 2u);
    // An absent private key is left out of the JSON, not written as null.
    EXPECT_FALSE(records[0].objectValue()->contains("phonePrivateKey"));
    EXPECT_EQ(*records[1].objectValue()->at("phonePrivateKey").stringValue(), crypto::base64Encode(filled(32, 0xFF)));
    // Bytes 0xFB encode to both + and /, so this fixes the standard base64 alphabet with padding,
    // not the URL-safe one.
    EXPECT_EQ(*records[0].objectValue()->at("publicKey").stringValue(), "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=");
    EXPECT_EQ(records[0].objectValue()->at("pairedAt").numberValue(), 0.0);
}

TEST_F(KeychainStoreTest, ReadsTheListAsAnotherEncoderWroteIt) {
    // Escaped slashes, keys in any order, an integer date, an unknown key, a null private key.
    put(secrets, "peers",
        R"([{"pairedAt":757382400,"name":"Ann\/s phone","extra":[1,{"x":null}],)"
        R"("publicKey":"+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/s="},)"
        R"({"phonePrivateKey":null,"publicKey":"AQ==","name":"","pairedAt":-1.5}])");
    const std::vector<TrustedPeer> peers = keychain.peers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].publicKey, filled(32, 0xFB));
    EXPECT_EQ(peers[0].name, "Ann/s phone");
    EXPECT_EQ(peers[0].pairedAt, Date{757382400});
    EXPECT_EQ(peers[0].phonePrivateKey, std::nullopt);
    // AQ== is the single byte 1. Reading the list does not insist on 32-byte keys.
    EXPECT_EQ(peers[1].publicKey, crypto::Bytes{0x01});
    EXPECT_EQ(peers[1].pairedAt, Date{-1.5});
}

TEST_F(KeychainStoreTest, AnyFaultyRecordFailsTheWholeList) {
    // The third entry starts with a valid record and is refused all the same, so a caller never
    // gets part of a list. The others are wrong in one way each: no JSON, no array, missing
    // padding, a wrong type, a bad optional key or an entry that is no object.
    const std::vector<std::string> faulty = {
        "not json",
        R"({"publicKey":"AQ==","name":"a","pairedAt":0})",
        R"([{"publicKey":"AQ==","name":"a","pairedAt":0},{"publicKey":"AQ==","pairedAt":0}])",
        R"([{"publicKey":"AQ=","name":"a","pairedAt":0}])",
        R"([{"publicKey":"AQ==","name":"a","pairedAt":"0"}])",
        R"([{"publicKey":"AQ==","name":7,"pairedAt":0}])",
        R"([{"publicKey":"AQ==","name":"a","pairedAt":0,"phonePrivateKey":"*"}])",
        R"([1])",
    };
    for (const std::string& json : faulty) {
        SCOPED_TRACE(json);
        put(secrets, "peers", json);
        EXPECT_THROW(keychain.peers(), ProtocolError);
    }
}

TEST_F(KeychainStoreTest, RawItems) {
    EXPECT_EQ(keychain.query("peers"), (SecretQuery{service, "peers"}));
    EXPECT_EQ(keychain.read("other"), std::nullopt);
    keychain.write(filled(3, 1), "other");
    // A second write to the same account replaces the value, and the shorter one leaves nothing of
    // the first.
    keychain.write(filled(2, 2), "other");
    EXPECT_EQ(keychain.read("other"), filled(2, 2));
    keychain.remove("other");
    // Removing an item that is already gone is not an error.
    keychain.remove("other");
    EXPECT_EQ(keychain.read("other"), std::nullopt);
    // Another service's items are not ours.
    const KeychainStore otherService("elsewhere", secrets, random);
    otherService.write(filled(1, 9), "peers");
    EXPECT_EQ(keychain.read("peers"), std::nullopt);
}

} // namespace
} // namespace rede
