// A keychain that answers late (a locked keyring's prompt, a Secret Service
// that hangs) holds up pairing alone: the tasks, the status and the stack's
// callbacks go on meanwhile, and what the keychain answers lands as it would
// have at once.
#include "peripheral_fixture.hpp"
#include "support/held_keychain_worker.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;

class KeychainWait : public ::testing::Test {
protected:
    KeychainWait() { f.keychainWorker = &keychain; }

    test::HeldKeychainWorker keychain;
    PeripheralFixture f;
};

TEST_F(KeychainWait, TasksShowAndPairingWaitsUntilTheKeychainAnswers) {
    f.start();
    EXPECT_EQ(f.mac->status(), "正在等待钥匙串…");
    f.feed({task("codex:00000001", "running", f.clock.now())});
    EXPECT_EQ(f.mac->tasks().size(), 1u);

    // The stack is ready first: nothing is registered without an identity, and the status still waits.
    f.powerOn();
    EXPECT_EQ(f.mac->status(), "正在等待钥匙串…");
    EXPECT_EQ(f.fake->addServiceCalls(), 0);
    f.mac->openPairing(false);
    EXPECT_FALSE(f.mac->invitation());
    EXPECT_THROW(f.mac->infoValueForTesting(), ProtocolError);
    f.tick();
    EXPECT_EQ(f.mac->status(), "正在等待钥匙串…");

    keychain.answerAll();
    f.main.drain();
    EXPECT_EQ(f.fake->addServiceCalls(), 1);
    EXPECT_TRUE(f.fake->advertising());
    EXPECT_EQ(f.mac->status(), "等待 iPhone 连接");
    EXPECT_EQ(f.mac->infoValueForTesting().size(), 13u);
    f.mac->openPairing(false);
    EXPECT_TRUE(f.mac->invitation());
}

TEST_F(KeychainWait, AnAnswerBeforeTheStackWaitsForItsPowerState) {
    f.start();
    keychain.answerAll();
    EXPECT_EQ(f.mac->status(), "正在启动蓝牙…");
    EXPECT_EQ(f.fake->addServiceCalls(), 0);
    f.powerOn();
    EXPECT_EQ(f.fake->addServiceCalls(), 1);
    EXPECT_EQ(f.mac->status(), "等待 iPhone 连接");
}

TEST_F(KeychainWait, ALateFailureLeavesPairingOffAndSaysWhy) {
    f.secrets.failWrite = -7; // no identity yet, and none can be stored
    f.start();
    f.powerOn();
    keychain.answerAll();
    f.main.drain();
    EXPECT_TRUE(f.mac->status().starts_with("钥匙串不可用：")) << f.mac->status();
    EXPECT_NE(f.mac->status().find("(-7)"), std::string::npos) << f.mac->status();
    EXPECT_EQ(f.fake->addServiceCalls(), 0);
    EXPECT_FALSE(f.fake->advertising());
    f.mac->openPairing(true);
    EXPECT_FALSE(f.mac->invitation());
    EXPECT_TRUE(f.mac->status().starts_with("钥匙串不可用："));
}

TEST_F(KeychainWait, TheHandshakeAnswersOnceThePhoneIsStored) {
    f.start();
    keychain.answerAll();
    f.powerOn();
    auto& phone = f.connect("A");
    f.pairByQR(phone);
    // The keychain still writes: no hs2 yet, no trusted phone, no session.
    EXPECT_EQ(keychain.waiting(), 1u);
    EXPECT_TRUE(f.mac->peers().empty());
    EXPECT_FALSE(phone.hasSession());
    f.tick();

    keychain.answerAll();
    f.main.drain();
    ASSERT_EQ(f.mac->peers().size(), 1u);
    EXPECT_EQ(f.mac->peers()[0].publicKey, phone.publicKey());
    EXPECT_TRUE(phone.hasSession());
    EXPECT_TRUE(f.mac->sessionActive());
}

TEST_F(KeychainWait, APhoneTheKeychainCannotKeepGetsNoSessionAndIsNotTrusted) {
    f.start();
    keychain.answerAll();
    f.powerOn();
    auto& phone = f.connect("A");
    f.pairByQR(phone);
    f.secrets.failWrite = -3;
    keychain.answerAll();
    f.main.drain();
    ASSERT_EQ(phone.pairingFailures().size(), 1u);
    EXPECT_EQ(phone.pairingFailures()[0], PairingFailure::malformed);
    EXPECT_TRUE(f.mac->peers().empty());
    EXPECT_FALSE(phone.hasSession());
    EXPECT_FALSE(f.mac->sessionActive());

    // Once the keychain works again, the phone pairs anew.
    f.secrets.failWrite.reset();
    f.pairByQR(phone);
    keychain.answerAll();
    f.main.drain();
    EXPECT_EQ(f.mac->peers().size(), 1u);
    EXPECT_TRUE(f.mac->sessionActive());
}

TEST_F(KeychainWait, RemovalsWaitForTheKeychainAndTheOneBeforeThem) {
    f.start();
    keychain.answerAll();
    f.powerOn();
    auto& phone = f.connect("A");
    f.pairByQR(phone);
    keychain.answerAll();
    f.main.drain();
    ASSERT_TRUE(f.mac->sessionActive());
    const TrustedPeer peer = f.mac->peers()[0];

    // Removed twice before the keychain answers the first: one write runs, the second waits for it
    // and finds nothing left to remove.
    const int writes = f.secrets.writes;
    f.mac->removePeer(peer);
    f.mac->removePeer(peer);
    EXPECT_EQ(keychain.waiting(), 1u);
    EXPECT_EQ(f.mac->peers().size(), 1u);
    EXPECT_TRUE(f.mac->sessionActive());

    keychain.answerOne();
    f.main.drain();
    EXPECT_TRUE(f.mac->peers().empty());
    EXPECT_FALSE(f.mac->sessionActive());
    EXPECT_EQ(phone.messages().back().code, "NOT_PAIRED");
    EXPECT_EQ(keychain.waiting(), 0u);
    EXPECT_EQ(f.secrets.writes, writes + 1);

    // A failed write changes nothing but the status.
    f.secrets.failWrite = -2;
    f.mac->removePeer(TrustedPeer{crypto::Bytes(32, 7), "Other", Date{}, std::nullopt});
    keychain.answerAll();
    EXPECT_TRUE(f.mac->status().starts_with("移除失败：")) << f.mac->status();
}

TEST_F(KeychainWait, TheKeychainsAnswerFindsNothingOnceTheControllerIsGone) {
    f.start();
    f.mac.reset();
    keychain.answerAll();
    SUCCEED();
}

} // namespace
} // namespace rede
