// The controller over real D-Bus: MacPeripheral with the BlueZ backend, the
// fake bluetoothd carrying a simulated phone's reads, writes, subscriptions
// and the Mac's notifications and indications.
#include "bluez/support/air_link.hpp"
#include "bluez/support/fake_bluez_process.hpp"
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/platform/diagnostics.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "mac/sources/log_directories.hpp"
#include "peripheral/peripheral_fixture.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/crypto_hex.hpp"
#include "support/fixed_folder_picker.hpp"
#include "support/manual_timers.hpp"
#include "support/memory_secret_store.hpp"
#include "support/memory_settings_store.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"
#include "support/simulated_phone.hpp"

#include <QLoggingCategory>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rede {
namespace {

using namespace std::chrono_literals;

// Real time, which the log watchers' coalescing waits on, plus whatever the
// test skips ahead; the wall clock starts at the hour the log lines are from,
// so their tasks are fresh.
class SkippingClock final : public Clock {
public:
    double uptime() const override { return system_.uptime() + skipped_; }
    Date now() const override { return Date{test::logNoon + 60 + (system_.uptime() - start_) + skipped_}; }
    void advance(double seconds) { skipped_ += seconds; }

private:
    SystemClock system_;
    double start_ = system_.uptime();
    double skipped_ = 0;
};

class BluezControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        ASSERT_TRUE(bus.running());
        ASSERT_TRUE(fake.start());
        systemBus = std::make_unique<SystemBus>();
        MacPeripheral::SourceFactory scripted = [this](const LogDirectories&, bool) {
            auto made = std::make_unique<test::ScriptedSource>();
            source = made.get();
            return made;
        };
        mac = std::make_unique<MacPeripheral>(MacPeripheral::Services{
            clock, queue, timers, settings, host, secrets, random, files, diagnostics, support,
            [this](PeripheralManagerDelegate& delegate) {
                return std::make_unique<BluezPeripheralManager>(*systemBus, delegate, queue, managerOptions());
            },
            readsLogs() ? MacPeripheral::SourceFactory{} : scripted, &fileEvents});
        ASSERT_TRUE(settle([&] { return mac->status() == "等待 iPhone 连接"; })) << mac->status();
        ASSERT_TRUE(fake.waitForEvent("adv-registered"));
    }

    // True: the application's own task source over the granted log folders.
    virtual bool readsLogs() const { return false; }
    virtual BluezPeripheralManager::Options managerOptions() const { return {}; }

    // Runs the loop, handing the Mac's notifications and indications to the
    // phone, until `done` holds.
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return test::spinUntil(
            [&] {
                deliver();
                return done();
            },
            timeout);
    }

    void deliver() {
        if (phone) link->deliver(*phone);
    }

    // Every write of the phone so far was answered with success.
    bool writesSucceeded() {
        const auto answers = link->writeAnswers();
        return std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer == "ok"; });
    }

    // A phone in range: connected, the info read (which tells its MTU),
    // subscribed to the task stream and pairing.
    void connectPhone(int mtu = 185) {
        ASSERT_EQ(fake.command("connect PHONE " + std::to_string(mtu)), "ok");
        if (!phone) {
            link = std::make_unique<test::AirLink>(fake, "PHONE");
            phone = std::make_unique<test::SimulatedPhone>("Phone A", *link, random, clock, mtu - 3);
            phone->helloMTU = mtu - 3;
        }
        ASSERT_EQ(fake.command("read PHONE info").substr(0, 3), "ok ");
        ASSERT_EQ(fake.command("subscribe PHONE stream"), "ok");
        ASSERT_EQ(fake.command("subscribe PHONE pairing"), "ok");
    }

    // Values the fake sent the device on the characteristic, from line `from` on.
    int valuesSent(const std::string& device, const std::string& characteristic, std::size_t from = 0) {
        const std::string prefix = "event value " + device + " " + characteristic + " ";
        int count = 0;
        for (std::size_t i = from; i < fake.lines().size(); ++i)
            if (fake.lines()[i].rfind(prefix, 0) == 0) ++count;
        return count;
    }

    std::size_t helloSnapshots() const {
        std::size_t count = 0;
        for (const auto& message : phone->messages())
            if (message.kind() == MessageKind::snapshot && message.why == "hello") ++count;
        return count;
    }

    // Paired by QR, with the hello answered.
    void pairedSession() {
        connectPhone();
        mac->openPairing(false);
        ASSERT_TRUE(mac->invitation());
        phone->pairByQR(*mac->invitation());
        ASSERT_TRUE(settle([&] { return mac->sessionActive() && helloSnapshots() == 1; })) << mac->status();
        EXPECT_TRUE(writesSucceeded());
    }

    // The phone comes back and opens a session with the key it trusts.
    void reconnect() {
        phone->dropSession();
        connectPhone();
        const std::size_t before = helloSnapshots();
        phone->openSession();
        ASSERT_TRUE(settle([&] { return mac->sessionActive() && helloSnapshots() == before + 1; })) << mac->status();
        EXPECT_TRUE(writesSucceeded());
    }

    void tick() {
        clock.advance(MacPeripheral::tickInterval);
        timers.fireAll();
    }

    test::PrivateSystemBus bus;
    test::FakeBluezProcess fake;
    test::ScratchDirectory scratch;
    std::string support = scratch / "support";
    SystemFileSystem files;
    SkippingClock clock;
    SystemInotifyCalls inotify;
    test::CapturingDiagnostics diagnostics;
    InotifyEventSource fileEvents{clock, {inotify, diagnostics}};
    QtMainQueue queue;
    test::ManualTimers timers;
    test::MemorySettingsStore settings;
    test::FixedHostName host;
    test::MemorySecretStore secrets;
    crypto::SystemRandom random;
    std::unique_ptr<SystemBus> systemBus; // made once the Qt application is there
    test::ScriptedSource* source = nullptr;
    std::unique_ptr<MacPeripheral> mac;
    std::unique_ptr<test::AirLink> link;
    std::unique_ptr<test::SimulatedPhone> phone;
};

TEST_F(BluezControllerTest, PairsByQRAndPublishesSnapshotDeltasAndHeartbeats) {
    EXPECT_EQ(fake.command("status"), "ok apps=1 ads=1 powered=1");
    source->set({test::task("codex:00000001", "running", clock.now())});
    pairedSession();
    EXPECT_EQ(mac->status(), "iPhone · 推送中");
    EXPECT_EQ(phone->macName(), "Ada's Mac");
    ASSERT_EQ(phone->store().tasks().size(), 1u);

    source->set(
        {test::task("codex:00000001", "done", clock.now()), test::task("codex:00000002", "running", clock.now())});
    ASSERT_TRUE(settle([&] { return phone->store().tasks().size() == 2; }));
    EXPECT_EQ(phone->messages().back().kind(), MessageKind::delta);

    clock.advance(MacPeripheral::heartbeatInterval + 1);
    timers.fireAll();
    ASSERT_TRUE(settle([&] { return phone->messages().back().kind() == MessageKind::heartbeat; }));
    EXPECT_TRUE(phone->storeErrors().empty());
    EXPECT_EQ(phone->unreadable(), 0);
}

// The whole road: lines appended to a Codex session log reach the phone.
class BluezControllerLogTest : public BluezControllerTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(logs);
        std::ofstream(logs + "/rollout.jsonl") << test::codexPrompt("First prompt");
        LogDirectories directories(support, files);
        test::FixedFolderPicker picker(logs);
        ASSERT_TRUE(chooseDirectory(Agent::codex, directories, nullptr, picker));
        BluezControllerTest::SetUp();
    }
    bool readsLogs() const override { return true; }

    void append(const std::string& line) { std::ofstream(logs + "/rollout.jsonl", std::ios::app) << line; }

    std::optional<std::string> status(const std::string& title) const {
        for (const auto& [id, task] : phone->store().tasks())
            if (task.title == title) return task.status;
        return std::nullopt;
    }

    std::string logs = scratch / "codex-sessions";
};

TEST_F(BluezControllerLogTest, DeltasFollowTheLogAsItGrows) {
    pairedSession();
    ASSERT_TRUE(settle([&] { return status("First prompt") == "running"; }));
    append(test::codexComplete(1));
    ASSERT_TRUE(settle([&] { return status("First prompt") == "done"; }));
    append(test::codexPrompt("Second prompt", 2));
    ASSERT_TRUE(settle([&] { return status("Second prompt") == "running"; }));
    EXPECT_EQ(phone->messages().back().kind(), MessageKind::delta);
    EXPECT_EQ(helloSnapshots(), 1u);
    EXPECT_TRUE(phone->storeErrors().empty());
}

TEST_F(BluezControllerTest, PairsByNumericComparison) {
    connectPhone();
    mac->openPairing(true);
    EXPECT_EQ(mac->status(), "等待 iPhone 数字比对");
    phone->startComparison();
    ASSERT_TRUE(settle([&] { return phone->comparisonCode() && mac->comparisonCode(); }));
    EXPECT_EQ(mac->comparisonCode(), phone->comparisonCode());
    mac->confirmComparison(true);
    phone->acceptComparison();
    ASSERT_TRUE(settle([&] { return mac->sessionActive() && helloSnapshots() == 1; })) << mac->status();
    ASSERT_EQ(mac->peers().size(), 1u);
    EXPECT_EQ(mac->peers()[0].name, "Phone A");
    EXPECT_TRUE(writesSucceeded());
}

TEST_F(BluezControllerTest, ATrustedPhoneComesBackWithASessionHandshake) {
    pairedSession();
    ASSERT_EQ(fake.command("disconnect PHONE"), "ok");
    ASSERT_TRUE(settle([&] { return !mac->sessionActive(); }));
    EXPECT_EQ(mac->status(), "连接已断开 · 等待重连");
    reconnect();
    EXPECT_EQ(mac->status(), "iPhone · 推送中");
}

// bluetoothd sends every update to every subscribed phone: the session's
// frames reach a second phone sealed, and no pairing reply goes out while it
// would reach both.
TEST_F(BluezControllerTest, TwoPhonesSubscribedAtOnceHearNothingMeantForTheOther) {
    source->set({test::task("codex:00000001", "running", clock.now())});
    pairedSession();
    ASSERT_EQ(fake.command("connect OTHER 185"), "ok");
    ASSERT_EQ(fake.command("subscribe OTHER stream"), "ok");
    ASSERT_EQ(fake.command("subscribe OTHER pairing"), "ok");
    test::AirLink otherLink(fake, "OTHER");
    test::SimulatedPhone other("Phone B", otherLink, random, clock, 182);
    const std::size_t from = fake.lines().size();
    mac->openPairing(false);
    other.pairByQR(*mac->invitation());

    source->set(
        {test::task("codex:00000001", "done", clock.now()), test::task("codex:00000002", "running", clock.now())});
    ASSERT_TRUE(settle([&] {
        otherLink.deliver(other);
        return phone->store().tasks().size() == 2;
    }));
    ASSERT_TRUE(fake.sync());
    deliver();
    otherLink.deliver(other);

    EXPECT_EQ(valuesSent("PHONE", "pairing", from) + valuesSent("OTHER", "pairing", from), 0);
    EXPECT_GT(valuesSent("OTHER", "stream", from), 0) << "the fake no longer sends updates to every subscriber";
    EXPECT_TRUE(mac->sessionActive());
    EXPECT_EQ(phone->unreadable(), 0);
    EXPECT_TRUE(phone->storeErrors().empty());
    EXPECT_FALSE(other.hasSession());
    EXPECT_TRUE(other.store().tasks().empty()) << "sealed for the session's phone";
    EXPECT_EQ(mac->peers().size(), 1u);

    // Once the other phone has gone, a reply reaches the one that asks.
    ASSERT_EQ(fake.command("disconnect OTHER"), "ok");
    reconnect();
}

TEST_F(BluezControllerTest, EachIndicationWaitsForTheConfirmationOfTheOneBefore) {
    // A small MTU cuts each pairing message into several indications.
    connectPhone(23);
    ASSERT_EQ(fake.command("autoconfirm 0"), "ok");
    mac->openPairing(false);
    phone->pairByQR(*mac->invitation());
    int confirmed = 0;
    auto indications = [&] { return valuesSent("PHONE", "pairing"); };
    while (!mac->sessionActive()) {
        ASSERT_TRUE(settle([&] { return indications() > confirmed || mac->sessionActive(); })) << mac->status();
        if (mac->sessionActive()) break;
        ASSERT_TRUE(fake.sync());
        deliver();
        ASSERT_EQ(indications(), confirmed + 1) << "sent before the last was confirmed";
        ASSERT_EQ(fake.command("confirm pairing"), "ok");
        ++confirmed;
    }
    EXPECT_GT(confirmed, 2);
    EXPECT_TRUE(settle([&] { return helloSnapshots() == 1; }));
}

TEST_F(BluezControllerTest, ATTResultsReachThePhoneAsBluezErrors) {
    connectPhone();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"read PHONE stream", "err org.bluez.Error.NotPermitted"},
        {"read PHONE info offset=q:14", "err org.bluez.Error.InvalidOffset"},
        {"write PHONE info 00", "err org.bluez.Error.NotPermitted"},
        {"write PHONE pairing 00 offset=q:1", "err org.bluez.Error.InvalidOffset"},
        {"write PHONE control " + std::string(2 * 200, '0'), "err org.bluez.Error.InvalidValueLength"},
        // An ATT write of no bytes is a write without a value.
        {"write PHONE pairing -", "err org.bluez.Error.InvalidValueLength"},
        {"write PHONE control -", "err org.bluez.Error.InvalidValueLength"},
    };
    for (const auto& [command, answer] : cases) EXPECT_EQ(fake.command(command), answer) << command;
}

TEST_F(BluezControllerTest, PowerOffEndsTheSessionAndPowerOnAdvertisesAgain) {
    pairedSession();
    ASSERT_EQ(fake.command("power 0"), "ok");
    ASSERT_TRUE(settle([&] { return mac->status() == "蓝牙不可用"; })) << mac->status();
    EXPECT_FALSE(mac->sessionActive());

    ASSERT_EQ(fake.command("power 1"), "ok");
    ASSERT_TRUE(settle([&] { return mac->status() == "等待 iPhone 连接"; })) << mac->status();
    ASSERT_TRUE(fake.waitForEvent("adv-registered"));
    EXPECT_EQ(fake.command("status"), "ok apps=1 ads=1 powered=1");
    reconnect();
}

TEST_F(BluezControllerTest, ABluetoothdRestartMidSessionRegistersAgainAndThePhoneReturns) {
    source->set({test::task("codex:00000001", "running", clock.now())});
    pairedSession();
    fake.clearEvents();
    ASSERT_EQ(fake.command("restart"), "ok");
    ASSERT_TRUE(settle([&] { return !mac->sessionActive(); }));
    ASSERT_TRUE(settle([&] { return mac->status() == "等待 iPhone 连接"; })) << mac->status();
    ASSERT_TRUE(fake.waitForEvent("adv-registered"));
    EXPECT_EQ(fake.command("status"), "ok apps=1 ads=1 powered=1");

    reconnect();
    EXPECT_EQ(helloSnapshots(), 2u);
    EXPECT_EQ(phone->store().tasks().size(), 1u);
}

// What the bluez log said.
std::vector<std::string> logged;

void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::string_view(context.category) == "rede.bluez") logged.push_back(message.toStdString());
}

class BluezSilentDeviceTest : public BluezControllerTest {
protected:
    BluezPeripheralManager::Options managerOptions() const override { return {30.0, 0.2, 1.0}; }
};

// A device that read our info value, subscribed to pairing and then said
// nothing would hold every reply to the trusted phone back for as long as
// it stays: after the grace period it is disconnected. A device that never
// talked to our service stays.
TEST_F(BluezSilentDeviceTest, ASilentDeviceIsDisconnectedAndTheTrustedPhoneGetsItsSession) {
    pairedSession();
    ASSERT_EQ(fake.command("disconnect PHONE"), "ok");
    ASSERT_TRUE(settle([&] { return !mac->sessionActive(); }));

    ASSERT_EQ(fake.command("connect SILENT 185"), "ok");
    ASSERT_EQ(fake.command("read SILENT info").substr(0, 3), "ok ");
    ASSERT_EQ(fake.command("subscribe SILENT stream"), "ok");
    ASSERT_EQ(fake.command("subscribe SILENT pairing"), "ok");
    phone->dropSession();
    connectPhone();
    ASSERT_EQ(fake.command("connect MOUSE 23"), "ok");
    fake.clearEvents();
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);

    // Its handshake is answered only once the silent device has gone.
    const std::size_t from = fake.lines().size();
    phone->openSession();
    ASSERT_TRUE(fake.waitForEvent("disconnect-called SILENT", 5s)) << [&] {
        std::string all;
        for (const auto& line : logged) all += line + "\n";
        return all;
    }();
    EXPECT_EQ(valuesSent("PHONE", "pairing", from) + valuesSent("SILENT", "pairing", from), 0);
    // It asks again.
    phone->openSession();
    ASSERT_TRUE(settle([&] { return mac->sessionActive() && helloSnapshots() == 2; })) << mac->status();
    qInstallMessageHandler(previous);

    EXPECT_EQ(fake.command("disconnects"), "ok 1") << "the phone and the mouse stay connected";
    EXPECT_EQ(valuesSent("SILENT", "pairing", from), 0);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("disconnecting") != std::string::npos && line.find("dev_SILENT") != std::string::npos;
    }));
}

// A mouse connected before the phone subscribed may as far as bluetoothd
// tells hold the phone's subscription, but it never talked to our service:
// the phone pairs, later opens its session having subscribed before saying
// anything, and the mouse is left alone.
TEST_F(BluezSilentDeviceTest, AMouseConnectedFirstKeepsNoPhoneFromPairingOrItsSession) {
    ASSERT_EQ(fake.command("connect MOUSE 23"), "ok");
    pairedSession();
    ASSERT_EQ(fake.command("disconnect PHONE"), "ok");
    ASSERT_TRUE(settle([&] { return !mac->sessionActive(); }));

    phone->dropSession();
    ASSERT_EQ(fake.command("connect PHONE 185"), "ok");
    ASSERT_EQ(fake.command("subscribe PHONE stream"), "ok");
    ASSERT_EQ(fake.command("subscribe PHONE pairing"), "ok");
    phone->openSession();
    ASSERT_TRUE(settle([&] { return mac->sessionActive() && helloSnapshots() == 2; })) << mac->status();
    EXPECT_TRUE(writesSucceeded());
    EXPECT_EQ(fake.command("disconnects"), "ok 0") << "the mouse stays connected";
}

TEST_F(BluezControllerTest, UnauthorizedShowsWhatToDo) {
    ASSERT_EQ(fake.command("deny 1"), "ok");
    ASSERT_EQ(fake.command("restart"), "ok");
    ASSERT_TRUE(settle([&] { return mac->status() == "请在系统设置允许蓝牙"; })) << mac->status();
}

} // namespace
} // namespace rede
