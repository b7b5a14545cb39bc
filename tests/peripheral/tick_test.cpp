/*
 * Tests the rules that depend on time, with a manual clock moved in ticks of a quarter second. The
 * usual pattern is to stop one tick before a limit, check that nothing has happened, then tick
 * once more and check that it has. This pins each limit to a single tick: 5 seconds for the hello,
 * 120 for a comparison, 300 for a pairing window.
 */
#include "kit/link/chunker.hpp"
#include "kit/link/pairing_message.hpp"
#include "peripheral_fixture.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;

// Advances to `seconds` after now in tick steps.
void runFor(PeripheralFixture& f, double seconds) { f.tick(static_cast<int>(seconds / MacPeripheral::tickInterval)); }

TEST(Tick, TheHelloDeadline) {
    struct Case {
        double helloAfter; // none: never
        bool ended;
    };
    for (const Case c : {Case{4.75, false}, Case{-1, true}}) {
        PeripheralFixture f;
        auto& phone = f.startConnected("A");
        // Has to be set before pairing, because the phone would otherwise send its hello as soon
        // as the handshake is done.
        phone.helloAfterHandshake = false;
        f.pairByQR(phone);
        ASSERT_TRUE(phone.hasSession());
        // 4.75 seconds are 19 ticks; the single tick further down is the 20th and reaches 5
        // seconds.
        runFor(f, 4.75);
        // Just the sign is looked at: a negative value means that no hello is sent. Both cases
        // wait the same time.
        if (c.helloAfter > 0) {
            phone.sendHello(182);
            f.main.drain();
        }
        f.tick(); // at the deadline
        EXPECT_EQ(f.mac->status() == "握手超时 · 等待重连", c.ended);
        EXPECT_EQ(f.mac->sessionActive(), !c.ended);
        // A hello after the deadline finds no session to join.
        phone.sendHello(182);
        f.main.drain();
        EXPECT_EQ(f.mac->sessionActive(), !c.ended);
    }
}

TEST(Tick, AnUnansweredComparisonTimesOut) {
    PeripheralFixture f;
    f.openComparisonWindow();
    auto& phone = f.connect("A");
    phone.startComparison();
    f.main.drain();
    ASSERT_TRUE(f.mac->comparisonCode());
    // 479 ticks, one short of 120 seconds.
    runFor(f, 119.75);
    EXPECT_TRUE(f.mac->comparisonCode());
    EXPECT_TRUE(phone.pairingFailures().empty());
    f.tick();
    EXPECT_FALSE(f.mac->comparisonCode());
    ASSERT_EQ(phone.pairingFailures().size(), 1u);
    EXPECT_EQ(phone.pairingFailures()[0], PairingFailure::sasTimeout);
    // The phone stays the pairing central: a late answer of the user still reaches it.
    f.mac->confirmComparison(true);
    f.main.drain();
    // The late confirmation is answered with a failure as well, which makes two.
    EXPECT_EQ(phone.pairingFailures().size(), 2u);
}

TEST(Tick, AnExpiredWindowClosesAndTellsThePairingPhone) {
    // A QR window nobody used: only the popover changes.
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.mac->openPairing(false);
    // 1199 ticks, one short of 300 seconds.
    runFor(f, 299.75);
    EXPECT_TRUE(f.mac->invitation());
    f.tick();
    EXPECT_FALSE(f.mac->invitation());
    EXPECT_EQ(f.fake->updates().size(), 0u);

    // A comparison window whose phone sent sas1 and went quiet hears "closed".
    PeripheralFixture g;
    g.openComparisonWindow();
    g.fake->connect("B");
    g.fake->subscribe("B", test::pairingUUID);
    const crypto::Bytes sas1 = PairingMessage(PairingMessage::Kind::sas1, crypto::Bytes(32, 9)).encoded();
    // The message fits into 182 bytes, so the first chunk is all of it. It is written by hand,
    // without a simulated phone that would answer sas2.
    g.fake->write("B", test::pairingUUID, Chunker::split(sas1, FrameFlags::none, 0, 182).front());
    g.main.drain();
    ASSERT_EQ(g.fake->frames("B", test::pairingUUID).size(), 1u); // sas2
    runFor(g, 300);
    const auto frames = g.fake->frames("B", test::pairingUUID);
    // The run also passes the 120-second limit of a comparison, which sends nothing here because
    // the phone never answered sas2.
    ASSERT_EQ(frames.size(), 2u); // sas2, then the failure
    // The first four bytes are the chunk header; the message starts after them.
    EXPECT_EQ(PairingMessage::decode(crypto::ByteView(frames[1]).subspan(4)),
              PairingMessage(PairingFailure(PairingFailure::closed)));
}

TEST(Tick, AfterCancellingTheTickChangesNothing) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.mac->openPairing(false);
    f.mac->cancelPairing();
    int changes = 0;
    // Added after the cancel, so the changes made by opening and cancelling are not counted. The
    // returned value is kept for the length of the run.
    auto observation = f.mac->addObserver([&](MacPeripheral::Property) { ++changes; });
    // Runs past 300 seconds, so a deadline left over from the cancelled window would show up.
    runFor(f, 400);
    EXPECT_EQ(changes, 0);
}

TEST(Tick, HeartbeatsAndPeriodicSnapshots) {
    for (Cadence cadence : {Cadence::normal, Cadence::lowpower}) {
        SCOPED_TRACE(rawValue(cadence));
        PeripheralFixture f;
        auto& phone = f.activeSession();
        if (cadence == Cadence::lowpower) phone.sendCadence(Cadence::lowpower);
        f.main.drain();
        phone.sendResync(); // the snapshot clock starts here
        f.main.drain();
        const double interval = cadence == Cadence::lowpower ? 30 : 15;
        // Messages from pairing, the cadence change and the resync lie before this index and are
        // left out.
        const std::size_t start = phone.messages().size();
        runFor(f, 300);
        std::vector<std::string> kinds;
        for (std::size_t i = start; i < phone.messages().size(); ++i)
            kinds.push_back(phone.messages()[i].t + (phone.messages()[i].why ? ":" + *phone.messages()[i].why : ""));
        // The periodic snapshot takes the place of the last heartbeat. At 15 seconds, 300 / 15 =
        // 20 gives 19 heartbeats and a snapshot; at 30 seconds it is 9 and a snapshot.
        std::vector<std::string> expected(static_cast<std::size_t>(300 / interval) - 1, "hb");
        expected.push_back("snap:periodic");
        EXPECT_EQ(kinds, expected);
        EXPECT_TRUE(phone.storeErrors().empty());
    }
}

TEST(Tick, PushingOffSendsNothing) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.mac->setEnabled(false);
    // Counted after switching off, so anything sent by the switch itself does not matter.
    const std::size_t sent = phone.messages().size();
    f.feed({task("codex:00000001", "running", f.clock.now())});
    // Long enough for heartbeats and a periodic snapshot to fall due; neither may go out, yet the
    // session stays.
    runFor(f, 320);
    EXPECT_EQ(phone.messages().size(), sent);
    EXPECT_TRUE(f.mac->sessionActive());
}

TEST(Tick, IdleLogTasksTurnUnknownAndReachThePhoneAtOnce) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    // The task is 299 seconds old, and four ticks add the second that brings it to 300.
    RedeTask t = task("codex:00000001", "running", f.clock.now(), 299);
    t.source = "log";
    f.feed({t});
    EXPECT_EQ(phone.store().tasks().at(t.id).status, "running");
    f.tick(4);
    EXPECT_EQ(f.mac->tasks()[0].status, "unknown");
    EXPECT_EQ(phone.store().tasks().at(t.id).status, "unknown");
    // The change came as a delta, so it did not have to wait for the periodic snapshot.
    EXPECT_EQ(phone.messages().back().t, "dlt");
}

TEST(Tick, StalePartialMessagesAreDropped) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.connect("A");
    // Part 0 of a two-part message, which is then left waiting.
    f.fake->write("A", test::pairingUUID, crypto::Bytes{0, 0, 2, 0, 1});
    // Nine ticks, enough for the waiting half to be given up.
    runFor(f, 2.25);
    // The second half now belongs to nothing: a framing error.
    f.fake->write("A", test::pairingUUID, crypto::Bytes{0, 1, 2, 0, 1});
    const auto frames = f.fake->frames("A", test::pairingUUID);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].back(), PairingFailure(PairingFailure::malformed).rawValue());
}

} // namespace
} // namespace rede
