/*
 * Drives the Mac controller and simulated phones through pairing by QR and by numeric comparison,
 * then checks both ends: status text, trusted peers, session state and the frames sent. Commands
 * go in through the controller or a phone, and draining the main queue runs the work they leave
 * behind, so where a test drains decides which intermediate state it can see. Holding back the
 * fake stack with limitUpdates(0) exposes which queued frames survive a change of session and
 * which are dropped.
 */
#include "peripheral_fixture.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::PeripheralFixture;

TEST(PairingFlow, QRPairingStoresThePhoneAndOpensASession) {
    PeripheralFixture f;
    f.start();
    // set() stores the task even if the source is not running yet, and the source delivers it on
    // start, so the task is there for the phone in either case.
    f.source->set({test::task("codex:00000001", "running", f.clock.now())});
    f.powerOn();
    EXPECT_EQ(f.mac->status(), "等待 iPhone 连接");
    auto& phone = f.connect("A");
    f.pairByQR(phone);
    EXPECT_TRUE(f.mac->sessionActive());
    EXPECT_EQ(f.mac->status(), "iPhone · 推送中");
    ASSERT_EQ(f.mac->peers().size(), 1u);
    EXPECT_EQ(f.mac->peers()[0].name, "Phone A");
    EXPECT_EQ(f.mac->peers()[0].publicKey, phone.publicKey());
    EXPECT_EQ(phone.macName(), "Ada's Mac");
    ASSERT_EQ(phone.store().tasks().size(), 1u);
    EXPECT_TRUE(phone.storeErrors().empty());
}

} // namespace
} // namespace rede

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;

// With the stack taking nothing, the fed task leaves the old session's frames queued in the
// controller. The phone has dropped that session, so pairing again must discard them and let the
// handshake reply go out first.
TEST(PairingFlow, RepairingReplacesTheEntryAndStartsWithTheHS2) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    const Date first = f.mac->peers()[0].pairedAt;
    f.fake->limitUpdates(0);
    f.feed({task("codex:00000001", "running", f.clock.now())});

    // Moves the clock so the two pairings can be told apart: a kept entry would still show the
    // first time, a replaced one shows it plus 60.
    f.clock.advance(60);
    phone.dropSession();
    f.mac->openPairing(false);
    // Called on the phone directly, because the fixture's pairByQR drains the main queue and would
    // carry the Mac past the state checked next.
    phone.pairByQR(*f.mac->invitation());
    EXPECT_EQ(f.mac->status(), "加密连接已建立 · 等待 hello");
    EXPECT_FALSE(f.mac->invitation());
    // The old session's frames are gone; the hs2 leads the queue.
    const auto held = f.releaseHeld();
    // releaseHeld copies the list before it drains, so later session traffic is not in it. An
    // empty list would let the loop below pass without checking a frame.
    ASSERT_FALSE(held.empty());
    for (const auto& frame : held) EXPECT_EQ(frame.characteristic, test::pairingUUID);
    f.main.drain();
    ASSERT_EQ(f.mac->peers().size(), 1u);
    EXPECT_EQ(f.mac->peers()[0].pairedAt.sinceReference, first.sinceReference + 60);
    EXPECT_TRUE(f.mac->sessionActive());
    EXPECT_EQ(phone.store().tasks().size(), 1u);
}

// The window opens even with a phone trusted, since pairByQR asserts an invitation; the refusal
// comes during B's handshake.
TEST(PairingFlow, ASecondPhoneIsRefusedWhileOneIsTrusted) {
    PeripheralFixture f;
    auto& a = f.activeSession("A");
    auto& b = f.connect("B");
    f.pairByQR(b);
    ASSERT_EQ(b.pairingFailures().size(), 1u);
    EXPECT_EQ(b.pairingFailures()[0], PairingFailure::closed);
    EXPECT_EQ(f.mac->peers().size(), 1u);
    // The session is still A's.
    a.sendResync();
    f.main.drain();
    EXPECT_EQ(a.messages().back().why, "resync");
}

// Both sides must accept before a session exists, whichever is first. After the Mac's early
// confirmation the code stays up; after the phone's, it still has no session. A fresh fixture per
// pass keeps the first pass's trusted peer out of the second.
TEST(PairingFlow, NumericComparisonInEitherOrder) {
    for (bool macFirst : {true, false}) {
        SCOPED_TRACE(macFirst ? "Mac answers first" : "phone answers first");
        PeripheralFixture f;
        f.openComparisonWindow();
        EXPECT_EQ(f.mac->status(), "等待 iPhone 数字比对");
        EXPECT_FALSE(f.mac->invitation());
        auto& phone = f.connect("A");
        phone.startComparison();
        f.main.drain();
        ASSERT_TRUE(phone.comparisonCode());
        ASSERT_EQ(f.mac->comparisonCode(), phone.comparisonCode());
        if (macFirst) {
            f.mac->confirmComparison(true);
            f.main.drain();
            EXPECT_TRUE(f.mac->comparisonCode());                             // shown until the handshake completes
            EXPECT_TRUE(f.fake->frames("A", test::pairingUUID).size() == 2u); // sas2, sas4 only
            phone.acceptComparison();
        } else {
            phone.acceptComparison();
            f.main.drain();
            EXPECT_FALSE(phone.hasSession());
            f.mac->confirmComparison(true);
        }
        f.main.drain();
        EXPECT_TRUE(f.mac->sessionActive());
        EXPECT_FALSE(f.mac->comparisonCode());
        ASSERT_EQ(f.mac->peers().size(), 1u);
        EXPECT_EQ(f.mac->peers()[0].name, "Phone A");
        EXPECT_EQ(phone.macName(), "Ada's Mac");
    }
}

TEST(PairingFlow, ARejectedComparisonTellsThePhone) {
    PeripheralFixture f;
    f.openComparisonWindow();
    auto& phone = f.connect("A");
    phone.startComparison();
    f.main.drain();
    f.mac->confirmComparison(false);
    f.main.drain();
    EXPECT_EQ(f.mac->status(), "数字比对已取消或过期");
    EXPECT_FALSE(f.mac->comparisonCode());
    ASSERT_EQ(phone.pairingFailures().size(), 1u);
    EXPECT_EQ(phone.pairingFailures()[0], PairingFailure::sasRejected);
    EXPECT_TRUE(f.mac->peers().empty());
}

TEST(PairingFlow, CancellingClosesTheWindowWithoutTellingThePhone) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.mac->openPairing(false);
    ASSERT_TRUE(f.mac->invitation());
    f.mac->openPairing(true); // a comparison replaces the QR window
    EXPECT_FALSE(f.mac->invitation());
    auto& phone = f.connect("A");
    phone.startComparison();
    f.main.drain();
    ASSERT_TRUE(f.mac->comparisonCode());
    // Recorded before cancelling, so the checks can show that cancelPairing clears the code but
    // sends no frame and leaves the status text alone.
    const std::size_t frames = f.fake->frames("A", test::pairingUUID).size();
    const std::string status = f.mac->status();

    f.mac->cancelPairing();
    EXPECT_FALSE(f.mac->comparisonCode());
    EXPECT_EQ(f.mac->status(), status);
    EXPECT_EQ(f.fake->frames("A", test::pairingUUID).size(), frames);
    f.mac->confirmComparison(true); // no pairing central: nothing
    phone.acceptComparison();
    f.main.drain();
    ASSERT_EQ(phone.pairingFailures().size(), 1u);
    EXPECT_NE(phone.pairingFailures()[0], PairingFailure::sasRejected);
    EXPECT_FALSE(phone.hasSession());
}

TEST(PairingFlow, KeychainFailureWhileTrustingFailsTheHandshake) {
    PeripheralFixture f;
    auto& phone = f.startConnected("A");
    // Set after startConnected, so writes fail from here on, including the one that stores the new
    // peer. The phone must get a failure, or it would believe itself paired with a Mac that kept
    // no entry.
    f.secrets.failWrite = -1;
    f.pairByQR(phone);
    ASSERT_EQ(phone.pairingFailures().size(), 1u);
    EXPECT_EQ(phone.pairingFailures()[0], PairingFailure::malformed);
    EXPECT_TRUE(f.mac->peers().empty());
    EXPECT_FALSE(phone.hasSession());
}

TEST(PairingFlow, RemovingTheSessionPhoneStillDeliversNotPaired) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    // A copy, because peers() is empty after the removal and the same entry is passed to
    // removePeer twice.
    const TrustedPeer peer = f.mac->peers()[0];

    // Another phone's removal leaves the session alone.
    f.mac->removePeer(TrustedPeer{crypto::Bytes(32, 7), "Other", Date{}, std::nullopt});
    EXPECT_TRUE(f.mac->sessionActive());
    EXPECT_EQ(f.mac->peers().size(), 1u);

    // A keychain that refuses changes nothing.
    f.secrets.failWrite = -2;
    f.mac->removePeer(peer);
    EXPECT_TRUE(f.mac->status().starts_with("移除失败："));
    EXPECT_EQ(f.mac->peers().size(), 1u);
    EXPECT_TRUE(f.mac->sessionActive());
    f.secrets.failWrite.reset();

    // Leaves a task update queued when the removal arrives. That update must be dropped, yet the
    // error telling the phone has to get out although the session is already inactive.
    f.fake->limitUpdates(0);
    f.feed({task("codex:00000001", "running", f.clock.now())});
    f.mac->removePeer(peer);
    EXPECT_TRUE(f.mac->peers().empty());
    EXPECT_FALSE(f.mac->sessionActive());
    const auto held = f.releaseHeld();
    ASSERT_FALSE(held.empty()); // only the error's frames
    EXPECT_EQ(phone.messages().back().code, "NOT_PAIRED");
    EXPECT_EQ(phone.messages().back().msg, "已在 Mac 上移除");
    EXPECT_TRUE(phone.store().tasks().empty()); // the queued delta was dropped
    // The session is over: a control goes unanswered.
    const std::size_t heard = phone.messages().size();
    phone.sendResync();
    f.main.drain();
    EXPECT_EQ(phone.messages().size(), heard);
    // And the responder no longer knows the phone.
    phone.dropSession();
    phone.openSession();
    f.main.drain();
    ASSERT_FALSE(phone.pairingFailures().empty());
    EXPECT_EQ(phone.pairingFailures().back(), PairingFailure::notPaired);
}

TEST(PairingFlow, PairingMessageIDsWrapPerCentral) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.connect("A");
    const crypto::Bytes junk{0, 0, 1, 0, 0x55};
    // Each junk write draws a one-frame reply whose first byte is the message ID. 257 writes go
    // just past one full turn of a byte: index 255 carries 255 and index 256 is back at 0.
    for (int i = 0; i < 257; ++i) f.fake->write("A", test::pairingUUID, junk);
    const auto frames = f.fake->frames("A", test::pairingUUID);
    ASSERT_EQ(frames.size(), 257u);
    EXPECT_EQ(frames[255][0], 255);
    EXPECT_EQ(frames[256][0], 0);
    // Subscribing again starts over at 0.
    f.fake->subscribe("A", test::pairingUUID);
    f.fake->write("A", test::pairingUUID, junk);
    EXPECT_EQ(f.fake->frames("A", test::pairingUUID).back()[0], 0);
}

} // namespace
} // namespace rede
