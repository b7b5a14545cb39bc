/*
 * Checks how the peripheral's GATT service comes up, fails and goes away, at two levels. The
 * ServiceLife tests run a whole MacPeripheral through PeripheralFixture: the fake stack takes
 * calls at once but answers through the main queue, so a test drains that queue before it reads
 * the result in the status line, the sent frames or the session state. The ServiceAlone tests
 * build just PeripheralService inside LoneService, where stack calls and raised events share one
 * log, so their relative order can be compared exactly.
 */
#include "kit/link/peer_info.hpp"
#include "kit/link/rede_gatt_security.hpp"
#include "mac/peripheral/peripheral_service.hpp"
#include "peripheral_fixture.hpp"
#include "support/logging_peripheral_manager.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;

TEST(ServiceLife, PoweredOnRegistersOneServiceThenAdvertises) {
    PeripheralFixture f;
    f.start();
    f.fake->setState(PeripheralState::poweredOn);
    // Old services are removed even on the first power-on, so registering has one path and needs
    // no memory of earlier registrations. Both calls are made inside setState, before the main
    // queue runs.
    EXPECT_EQ(f.fake->removeAllServicesCalls(), 1);
    EXPECT_EQ(f.fake->addServiceCalls(), 1);
    EXPECT_EQ(f.mac->status(), "正在启动蓝牙…"); // until the stack answers
    f.main.drain();
    // Fatal, because the next line takes a reference to the first service; the same holds for the
    // size of characteristics before the loop indexes it.
    ASSERT_EQ(f.fake->services().size(), 1u);
    const ServiceDefinition& service = f.fake->services()[0];
    EXPECT_EQ(service.uuid, RedeBluetooth::serviceUUID);
    EXPECT_TRUE(service.primary);
    ASSERT_EQ(service.characteristics.size(), 4u);
    const RedeGATTSecurity plain = RedeGATTSecurity::unencrypted();
    // The position counts too: characteristic i has to be attribute i of allAttributes, with the
    // properties and permissions of the unencrypted variant.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto attribute = RedeGATTSecurity::allAttributes[i];
        EXPECT_EQ(service.characteristics[i].uuid, RedeGATTSecurity::uuid(attribute));
        EXPECT_EQ(service.characteristics[i].properties, plain.properties(attribute));
        EXPECT_EQ(service.characteristics[i].permissions, plain.permissions(attribute));
    }
    EXPECT_TRUE(f.fake->advertising());
    EXPECT_EQ(f.fake->advertisement(),
              (AdvertisementData{{std::string(RedeBluetooth::serviceUUID)}, std::string(RedeBluetooth::localName)}));
    EXPECT_EQ(f.mac->status(), "等待 iPhone 连接");

    // Power cycling registers it again, the old one removed first.
    f.fake->setState(PeripheralState::unusable);
    f.powerOn();
    EXPECT_EQ(f.fake->removeAllServicesCalls(), 2);
    // Still one service, not two: the second registration replaced the first.
    EXPECT_EQ(f.fake->services().size(), 1u);
}

TEST(ServiceLife, StateAndRegistrationFailuresInTheStatusLine) {
    struct Case {
        PeripheralState state;
        std::optional<std::string> serviceError;
        std::optional<std::string> advertisingError;
        std::string status;
    };
    // Each row is one way the start can end. The first two never reach registration, the third
    // fails in addService, the fourth gets past it and fails to advertise, and the last one
    // succeeds.
    const Case cases[] = {
        {PeripheralState::unauthorized, {}, {}, "请在系统设置允许蓝牙"},
        {PeripheralState::unusable, {}, {}, "蓝牙不可用"},
        {PeripheralState::poweredOn, "busy", {}, "服务注册失败：busy"},
        {PeripheralState::poweredOn, {}, "no adapter", "广播失败：no adapter"},
        {PeripheralState::poweredOn, {}, {}, "等待 iPhone 连接"},
    };
    for (const Case& c : cases) {
        PeripheralFixture f;
        f.start();
        // Both errors are set before the power report, since setState calls addService right away.
        // The drain then delivers the answers that decide the status.
        f.fake->addServiceError = c.serviceError;
        f.fake->advertisingError = c.advertisingError;
        f.fake->setState(c.state);
        f.main.drain();
        EXPECT_EQ(f.mac->status(), c.status);
    }
}

TEST(ServiceLife, BluetoothOffEndsTheSession) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    // With no room for updates the task's frames stay in the queue. The empty releaseHeld()
    // further down then shows that ending the session threw them away instead of leaving them to
    // go out later.
    f.fake->limitUpdates(0);
    f.feed({task("codex:00000001", "running", f.clock.now())});
    f.fake->setState(PeripheralState::unusable);
    EXPECT_FALSE(f.mac->sessionActive());
    EXPECT_EQ(f.mac->status(), "蓝牙不可用");
    EXPECT_TRUE(f.releaseHeld().empty());
    // The subscriptions went with the power: the next session has nobody to
    // stream to until the phone subscribes again.
    f.powerOn();
    // The phone drops its own half of the old session before it opens a new one. The Mac then
    // fails at the first sync, and the reason appears in the status line.
    phone.dropSession();
    phone.openSession();
    f.main.drain();
    EXPECT_EQ(f.mac->status(), "同步失败：encryptionRequired");
}

TEST(ServiceLife, TheSessionPhoneLeavingTheStreamEndsTheSession) {
    PeripheralFixture f;
    f.activeSession();
    f.fake->unsubscribe("A", test::pairingUUID);
    EXPECT_TRUE(f.mac->sessionActive()); // pairing is not the stream
    // Frames are held back again, so that leaving the stream has something to discard.
    f.fake->limitUpdates(0);
    f.feed({task("codex:00000001", "running", f.clock.now())});
    f.fake->unsubscribe("A", test::streamUUID);
    EXPECT_FALSE(f.mac->sessionActive());
    EXPECT_TRUE(f.releaseHeld().empty());
    EXPECT_EQ(f.mac->status(), "连接已断开 · 等待重连");
}

TEST(ServiceLife, ADisconnectWithoutUnsubscribingEndsTheSessionToo) {
    PeripheralFixture f;
    f.activeSession();
    f.fake->limitUpdates(0);
    f.feed({task("codex:00000001", "running", f.clock.now())});
    // The stack reports only the disconnect.
    f.mac->peripheralManagerDidDisconnect(Central{"A", 182});
    // The delegate was called directly, so no unsubscribe came first. The result must match the
    // one for leaving the stream: session over, queue empty, same status.
    EXPECT_FALSE(f.mac->sessionActive());
    EXPECT_TRUE(f.releaseHeld().empty());
    EXPECT_EQ(f.mac->status(), "连接已断开 · 等待重连");
}

TEST(ServiceLife, ThePairingPhoneLeavingClosesTheComparison) {
    PeripheralFixture f;
    f.openComparisonWindow();
    auto& a = f.connect("A");
    // B is connected but takes no part in the comparison; it is there to show that pairing state
    // belongs to one phone.
    f.connect("B");
    a.startComparison();
    f.main.drain();
    ASSERT_TRUE(f.mac->comparisonCode());
    // A four-byte header and one byte of content. The second byte is the part's index and the
    // third the number of parts, so this is part 0 of 2 and draws no reply yet.
    f.fake->write("B", test::pairingUUID, crypto::Bytes{0, 0, 2, 0, 1});

    f.fake->unsubscribe("B", test::pairingUUID); // another phone: only its own joiner goes
    EXPECT_TRUE(f.mac->comparisonCode());
    // Its half message went with the joiner: the second half starts nothing.
    f.fake->write("B", test::pairingUUID, crypto::Bytes{0, 1, 2, 0, 1});
    f.main.drain();
    // One frame in total: the first half got no answer, and the second, arriving with no first
    // half before it, got the failure. Its last byte is the failure code.
    ASSERT_EQ(f.fake->frames("B", test::pairingUUID).size(), 1u);
    EXPECT_EQ(f.fake->frames("B", test::pairingUUID)[0].back(), PairingFailure(PairingFailure::malformed).rawValue());

    f.fake->unsubscribe("A", test::pairingUUID);
    EXPECT_FALSE(f.mac->comparisonCode());
    // No pairing phone is left to answer, and the window is closed.
    const std::size_t sent = f.fake->updates().size();
    f.mac->confirmComparison(true);
    EXPECT_EQ(f.fake->updates().size(), sent);
    f.tick();
    EXPECT_FALSE(f.mac->invitation());
    // A has to subscribe again before it can hear a reply. Its new attempt is then refused as
    // closed, which shows that its leaving closed the window itself and not only the comparison.
    f.fake->subscribe("A", test::pairingUUID);
    a.startComparison();
    f.main.drain();
    ASSERT_FALSE(a.pairingFailures().empty());
    EXPECT_EQ(a.pairingFailures().back(), PairingFailure::closed);
}

TEST(ServiceLife, InfoStatusByte) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    EXPECT_EQ(PeerInfo(f.mac->infoValueForTesting()).status(), 0);
    f.mac->openPairing(false);
    EXPECT_EQ(PeerInfo(f.mac->infoValueForTesting()).status(), PeerInfo::Status::qrWindowOpen);
    // Opening a comparison window over the open QR window replaces it; the status is then the
    // comparison value alone.
    f.mac->openPairing(true);
    EXPECT_EQ(PeerInfo(f.mac->infoValueForTesting()).status(), PeerInfo::Status::sasWindowOpen);
    f.mac->cancelPairing();
    f.connect("A");
    f.pairByQR(f.phone("A"));
    // An exact comparison, not a test of one bit: once pairing has succeeded, the status must no
    // longer report a window.
    EXPECT_EQ(PeerInfo(f.mac->infoValueForTesting()).status(), PeerInfo::Status::sessionActive);
}

TEST(ServiceLife, AnotherPhoneNeverHearsTheSession) {
    PeripheralFixture f;
    auto& a = f.activeSession();
    f.connect("B");
    // B reads and writes on each characteristic open to it while A's session runs. None of this
    // may upset A's session or let B into the stream.
    for (int i = 0; i < 5; ++i) {
        f.fake->read("B", test::infoUUID);
        f.fake->write("B", test::controlUUID, crypto::Bytes{1, 2, 3, 4, 5});
        f.fake->write("B", test::pairingUUID, crypto::Bytes{9, 0, 1, 0, 1});
    }
    f.feed({task("codex:00000001", "running", f.clock.now())});
    // A still receives and applies the task, so B's frames did not disturb the session.
    EXPECT_EQ(a.store().tasks().size(), 1u);
    EXPECT_TRUE(f.fake->frames("B", test::streamUUID).empty());
}

// The service on its own: the stack and every event write into one log.
struct LoneService {
    // Members are built in this order and destroyed in reverse. The log comes first because the
    // stack writes into it, and the service last because it is given all the others.
    std::vector<std::string> log;
    test::LoggingPeripheralManager stack{log};
    ObservedProperties properties;
    PhoneSession session{properties};
    FrameQueue queue;
    test::CapturingDiagnostics diagnostics;
    // The defaults describe a Mac that is ready to register. The callbacks read both flags when
    // they are called, so a test can change them after construction.
    bool loading = false;
    bool identity = true;
    // The callbacks capture this, so a LoneService has to stay where it was built.
    PeripheralService service{
        {stack, properties, session, queue, diagnostics},
        {
            .identityLoading = [this] { return loading; },
            .hasIdentity = [this] { return identity; },
            .registering = [this] { log.push_back("registering"); },
            .endSession = [this] { log.push_back("endSession"); },
            .seen = [this](const Central& central) { log.push_back("seen " + central.identifier); },
            .pairingSubscribed =
                [this](const Central& central) { log.push_back("pairingSubscribed " + central.identifier); },
            .left =
                [this](const Central& central, bool pairing) {
                    log.push_back("left " + central.identifier + (pairing ? " pairing" : " stream"));
                },
        }};

    // The queue gets its stack by a call and not through its constructor, so the two are joined
    // here, before a test can raise an event.
    LoneService() { queue.setManager(stack); }
};

TEST(ServiceAlone, PowerReportsAskAboutTheIdentity) {
    struct Case {
        PeripheralState state;
        bool loading;
        bool identity;
        std::vector<std::string> log;
        std::string status;
    };
    // The text shown from the start. It stays after power-on because registration has only been
    // requested, and the logging stack gives no answer here.
    const std::string unchanged = "正在启动蓝牙…";
    // The rows fix the order of the questions: is the identity loading, is there one, and what
    // does the power state say. Unauthorized while loading therefore shows the keychain text, not
    // the permission text. Each row that does not register ends the session.
    const Case cases[] = {
        {PeripheralState::poweredOn, false, true, {"registering", "removeAllServices", "addService"}, unchanged},
        {PeripheralState::poweredOn, true, false, {"endSession"}, "正在等待钥匙串…"},
        {PeripheralState::poweredOn, false, false, {"endSession"}, "安全身份不可用 · 请检查钥匙串"},
        {PeripheralState::unauthorized, true, false, {"endSession"}, "正在等待钥匙串…"},
        {PeripheralState::unauthorized, false, true, {"endSession"}, "请在系统设置允许蓝牙"},
        {PeripheralState::unusable, false, true, {"endSession"}, "蓝牙不可用"},
    };
    for (const Case& c : cases) {
        LoneService alone;
        alone.loading = c.loading;
        alone.identity = c.identity;
        alone.service.stateChanged(c.state);
        EXPECT_EQ(alone.log, c.log) << int(c.state) << c.loading << c.identity;
        EXPECT_EQ(alone.properties.status(), c.status) << int(c.state) << c.loading << c.identity;
    }
}

TEST(ServiceAlone, PhonesComingAndGoingRaiseTheirEventsInOrder) {
    LoneService alone;
    const Central a{"A", 182}, b{"B", 100};
    const crypto::SecretKey toPhone(crypto::Key32{1}), toMac(crypto::Key32{2});
    // The session is A's before A subscribes, so its stream subscription is counted as the
    // session's.
    alone.session.start(a, std::nullopt, std::make_unique<ChaChaSessionCipher>(toPhone, toMac, LinkSide::mac), 0);
    alone.service.subscribed(a, test::streamUUID);
    alone.service.subscribed(b, test::pairingUUID);
    alone.service.subscribed(b, test::controlUUID);
    // Every subscription reports the phone as seen, but just the pairing one raises a second
    // event.
    EXPECT_EQ(alone.log, (std::vector<std::string>{"seen A", "seen B", "pairingSubscribed B", "seen B"}));
    EXPECT_TRUE(alone.session.centralSubscribed());

    // Another phone going away leaves both characteristics and ends nothing.
    alone.log.clear();
    alone.service.disconnected(b);
    // B never subscribed to the stream, yet it is reported as leaving it: a disconnect covers both
    // characteristics, stream first, without looking up what was subscribed.
    EXPECT_EQ(alone.log, (std::vector<std::string>{"left B stream", "left B pairing"}));

    // The session's phone leaving pairing keeps the session; leaving the
    // stream ends it, after the others heard it left.
    alone.log.clear();
    alone.service.unsubscribed(a, test::pairingUUID);
    alone.service.unsubscribed(a, test::streamUUID);
    EXPECT_EQ(alone.log, (std::vector<std::string>{"left A pairing", "left A stream", "endSession"}));
    // The endSession callback here does nothing but log, so the cleared subscription and the new
    // status are the service's own work.
    EXPECT_FALSE(alone.session.centralSubscribed());
    EXPECT_EQ(alone.properties.status(), "连接已断开 · 等待重连");
}

} // namespace
} // namespace rede
