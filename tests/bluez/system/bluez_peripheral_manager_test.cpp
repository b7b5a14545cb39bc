/*
 * Runs BluezPeripheralManager against a fake bluetoothd on a private D-Bus system bus and checks
 * both ends of the conversation. Requests go from a text command to the fake, over the bus into
 * the manager, and end up as records in the delegate; updates go the other way and show up as
 * events of the fake. Nearly everything is asynchronous, so a test runs the Qt loop until a record
 * or event appears, and then asserts. The delegate's lists grow through a test, so an expected
 * size counts from the test's start. Where nothing should happen, a short spin or a sync gives a
 * stray message time to show.
 */
#include "bluez/support/fake_bluez_process.hpp"
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "bluez/support/recording_delegate.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"
#include "support/crypto_hex.hpp"
#include "support/process_census.hpp"
#include "support/scratch_directory.hpp"

#include <QLoggingCategory>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rede {
namespace {

using namespace std::chrono_literals;
using test::RecordingDelegate;

const std::string info(RedeBluetooth::infoUUID);
const std::string stream(RedeBluetooth::taskStreamUUID);
const std::string control(RedeBluetooth::controlUUID);
const std::string pairing(RedeBluetooth::pairingUUID);

// The object path BlueZ uses for a device, which doubles as the identifier in Central:
// phone("OTHER") is /org/bluez/hci0/dev_OTHER. It is fixed to hci0, the adapter most tests run on.
std::string phone(const std::string& id = "PHONE") { return "/org/bluez/hci0/dev_" + id; }

// Copies the characters without a terminating zero, so bytes("v") is the single byte 0x76.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Holds both sides of the conversation for one test. A test picks startRegistered for the normal
// case, or startFake and startManager separately when the order or the fake's setup before the
// manager starts matters.
class BluezPeripheralManagerTest : public ::testing::Test {
protected:
    // The members are constructed before this runs, so the bus has already tried to start. A fatal
    // failure here makes gtest skip the test body.
    void SetUp() override {
        test::ensureQtApplication();
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    }

    // A fatal assertion in a helper returns from the helper only, not from the test that called
    // it. A failed start therefore usually shows up again as a timeout further down.
    void startFake() { ASSERT_TRUE(fake.start()); }

    // The bus connection has to exist before the manager, which is given a reference to it. The
    // delegate gets its pointer only after the constructor has returned, so it can call back into
    // the manager only from callbacks that arrive later, when the loop runs.
    void startManager(BluezPeripheralManager::Options options = {}) {
        systemBus = std::make_unique<SystemBus>();
        manager = std::make_unique<BluezPeripheralManager>(*systemBus, delegate, queue, options);
        delegate.manager = manager.get();
    }

    // Bluetooth on, our service and advertisement registered with the fake.
    void startRegistered(BluezPeripheralManager::Options options = {}) {
        startFake();
        startManager(options);
        // Nothing here adds a service or starts advertising: the recording delegate does so by
        // itself unless registersService is false. The advertising answer is the last step, so
        // once it is there the service has been answered too. An empty optional means success, a
        // text is the error.
        ASSERT_TRUE(test::spinUntil([&] { return !delegate.advertisingStarted.empty(); }));
        ASSERT_EQ(delegate.servicesAdded, (std::vector<std::optional<std::string>>{std::nullopt}));
        ASSERT_EQ(delegate.advertisingStarted, (std::vector<std::optional<std::string>>{std::nullopt}));
    }

    // A phone connected with this MTU that read the info value (which tells
    // its MTU) and subscribed to the stream and pairing.
    void subscribePhone(const std::string& id = "PHONE", int mtu = 185) {
        ASSERT_EQ(fake.command("connect " + id + " " + std::to_string(mtu)), "ok");
        // Counted after connecting, so the helper also works for a second phone or a second round:
        // only the two subscriptions made below are waited for, whatever was recorded earlier.
        const auto before = delegate.subscriptions.size();
        // Only the first two characters are compared because the reply continues with the value in
        // hex. The read has to come before subscribing: a subscription carries no MTU, and without
        // an earlier request the central would be reported with length 20 instead of 182.
        ASSERT_EQ(fake.command("read " + id + " info").substr(0, 2), "ok");
        ASSERT_EQ(fake.command("subscribe " + id + " stream"), "ok");
        ASSERT_EQ(fake.command("subscribe " + id + " pairing"), "ok");
        ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == before + 2; }));
    }

    // Runs the loop until the delegate has seen `count` callbacks in all.
    bool callbacksReach(int count) {
        return test::spinUntil([&] { return delegate.callbacks >= count; });
    }

    // Sends as the application would. The flag is up just while updateValue runs, and tests later
    // expect delegate.reentered to be false: a callback must not arrive from inside the call. The
    // result tells whether the caller may go on, not whether anything was delivered: an update for
    // a central that is gone is dropped and still returns true.
    bool update(const std::string& characteristic, std::string_view value, const std::string& device = phone()) {
        delegate.insideManager = true;
        const auto data = bytes(value);
        // The length is 182 for whichever device is named. That is enough, because an update finds
        // its subscriber even where the recorded length differs, as for a device that subscribed
        // without a request before it.
        const bool accepted = manager->updateValue(data, characteristic, Central{device, 182});
        delegate.insideManager = false;
        return accepted;
    }

    // The fake's own view, for example "ok apps=1 ads=1 powered=1", so a registration is confirmed
    // by the receiving side and not just by the manager's callbacks.
    std::string status() { return fake.command("status"); }

    // The order of these members matters. They are destroyed from the bottom up, so the manager
    // goes first, while the connection, delegate and queue it refers to still exist, and the bus
    // daemon goes last.
    test::PrivateSystemBus bus;
    test::FakeBluezProcess fake;
    QtMainQueue queue;
    RecordingDelegate delegate;
    std::unique_ptr<SystemBus> systemBus;
    std::unique_ptr<BluezPeripheralManager> manager;
};

// Registers once through the delegate and a second time by hand. The counts in the fake's status
// must stay at one each, since a second registration that added instead of replacing would show as
// 2.
TEST_F(BluezPeripheralManagerTest, RegistersExactlyOneServiceAndOneAdvertisementThatTheFakeAccepts) {
    startRegistered();
    EXPECT_EQ(delegate.states, std::vector<PeripheralState>{PeripheralState::poweredOn});
    EXPECT_TRUE(fake.waitForEvent("adv-registered"));
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");
    for (const auto& event : fake.events()) EXPECT_EQ(event.find("invalid"), std::string::npos) << event;

    // Registering again (as every powered-on state does) replaces, never adds.
    manager->removeAllServices();
    manager->addService(test::redeService());
    ASSERT_TRUE(test::spinUntil([&] { return delegate.servicesAdded.size() == 2; }));
    manager->startAdvertising(test::redeAdvertisement());
    // Three answers for one explicit call: the first came in startRegistered, one belongs to the
    // call above, and the delegate, which starts advertising by itself once a service is added,
    // accounts for the other.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.advertisingStarted.size() == 3; }))
        << delegate.servicesAdded.back().value_or("") << delegate.advertisingStarted.back().value_or("") << " "
        << delegate.advertisingStarted.size();
    EXPECT_EQ(delegate.servicesAdded.back(), std::nullopt);
    EXPECT_EQ(delegate.advertisingStarted.back(), std::nullopt);
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");

    manager->stopAdvertising();
    EXPECT_TRUE(fake.waitForEvent("adv-unregistered"));
    EXPECT_EQ(status(), "ok apps=1 ads=0 powered=1");
}

// Start, stop and start are called without running the loop in between, so no answer to the first
// can arrive before the last is made. Both starts must be answered, and the last call decides the
// final state.
TEST_F(BluezPeripheralManagerTest, AdvertisingRestartedWhileARegistrationIsInFlightEndsUpAdvertising) {
    startRegistered();
    manager->stopAdvertising();
    ASSERT_TRUE(fake.waitForEvent("adv-unregistered"));
    fake.clearEvents();

    // Pushing switched off and on again before bluetoothd has answered.
    manager->startAdvertising(test::redeAdvertisement());
    manager->stopAdvertising();
    manager->startAdvertising(test::redeAdvertisement());
    ASSERT_TRUE(test::spinUntil([&] { return delegate.advertisingStarted.size() >= 3; }))
        << "a start was never answered";
    // The wait above ends as soon as three answers are in. This leaves time for a surplus one, or
    // for a late unregistration that would take the advertisement down again.
    test::spinFor(100ms);
    EXPECT_EQ(delegate.advertisingStarted,
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");
}

TEST_F(BluezPeripheralManagerTest, AServiceThatIsNotThePhonesIsRefusedAndReported) {
    startFake();
    // Keeps the delegate from registering the correct service on power-on, so the wrong one below
    // is the first and only one the fake is offered.
    delegate.registersService = false;
    startManager();
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.states.empty(); }));
    ServiceDefinition wrong = test::redeService();
    // Puts control and pairing in each other's place. The characteristics are all still there, so
    // it is the order alone that the fake objects to, naming control.
    std::swap(wrong.characteristics[2], wrong.characteristics[3]);
    manager->addService(wrong);
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.servicesAdded.empty(); }));
    ASSERT_TRUE(delegate.servicesAdded[0].has_value());
    // The text of the refusal reaches the delegate unchanged, and the fake counts no application
    // afterwards.
    EXPECT_EQ(*delegate.servicesAdded[0], "uuid-or-order-of-control");
    EXPECT_EQ(status(), "ok apps=0 ads=0 powered=1");
}

// Each wait is for an exact number of states, so a repeated report would put the sequence out of
// step. The trace is: no daemon 1, daemon started 2, power off 3, power on 4, restart 5 and 6,
// registration refused 7, daemon stopped 8.
TEST_F(BluezPeripheralManagerTest, StateFollowsBluetoothdAndItsAdapterReportingOnlyRealChanges) {
    startManager(); // no bluetoothd yet
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 1; }));
    EXPECT_EQ(delegate.states[0], PeripheralState::unusable);
    EXPECT_EQ(manager->state(), PeripheralState::unusable);

    // Starting the daemon after the manager must be enough: the manager notices the name appearing
    // on the bus and registers without being created anew.
    startFake();
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.advertisingStarted.empty(); }));
    EXPECT_EQ(manager->state(), PeripheralState::poweredOn);

    ASSERT_EQ(fake.command("power 0"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 3; }));
    ASSERT_EQ(fake.command("power 0"), "ok"); // no change, no report
    ASSERT_EQ(fake.command("power 1"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.advertisingStarted.size() == 2; }));
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");

    // bluetoothd refuses us, then goes away for good.
    ASSERT_EQ(fake.command("deny 1"), "ok");
    ASSERT_EQ(fake.command("restart"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 7; }));
    fake.stop();
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 8; }));
    // A report beyond the eighth would arrive in this time and make the comparison of the whole
    // list fail.
    test::spinFor(100ms);

    using enum PeripheralState;
    EXPECT_EQ(delegate.states, (std::vector<PeripheralState>{unusable, poweredOn, unusable, poweredOn, unusable,
                                                             poweredOn, unauthorized, unusable}));
    EXPECT_EQ(manager->state(), unusable);
}

// An adapter counts as usable only if it can advertise as well as serve GATT. With hci1 lacking
// that, the manager reports unusable although an adapter is present, and goes on looking as others
// are added.
TEST_F(BluezPeripheralManagerTest, TheFirstAdapterThatCanAdvertiseIsUsedAndFollowedAsAdaptersComeAndGo) {
    startFake();
    ASSERT_EQ(fake.command("remove-adapter hci0"), "ok");
    ASSERT_EQ(fake.command("add-adapter hci1 gatt-only"), "ok");
    startManager();
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 1; }));

    ASSERT_EQ(fake.command("add-adapter hci2 full"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.advertisingStarted.size() == 1; }));
    EXPECT_EQ(fake.command("where"), "ok /org/bluez/hci2");

    // A second one changes nothing until the first goes.
    ASSERT_EQ(fake.command("add-adapter hci3 full"), "ok");
    // The command asks the fake where the registration lives. Staying on hci2 matters because
    // moving would cut off a connected phone for no gain.
    EXPECT_EQ(fake.command("where"), "ok /org/bluez/hci2");
    ASSERT_EQ(fake.command("remove-adapter hci2"), "ok");
    // The move to hci3 passes through unusable: losing hci2 is reported first, then poweredOn for
    // hci3. That gives the five states at the end: unusable, hci2, unusable, hci3, unusable.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.advertisingStarted.size() == 2; }));
    EXPECT_EQ(fake.command("where"), "ok /org/bluez/hci3");
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");
    for (const auto& result : delegate.servicesAdded) EXPECT_EQ(result, std::nullopt);

    ASSERT_EQ(fake.command("remove-adapter hci3"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 5; }));
    test::spinFor(50ms);
    using enum PeripheralState;
    EXPECT_EQ(delegate.states, (std::vector<PeripheralState>{unusable, poweredOn, unusable, poweredOn, unusable}));
}

// The adapter itself is fine, so poweredOn is reported first. The refusal is only learnt from
// trying to register, and then turns the state into unauthorized as well as failing the service.
TEST_F(BluezPeripheralManagerTest, RefusedRegistrationMeansUnauthorized) {
    startFake();
    ASSERT_EQ(fake.command("deny 1"), "ok");
    startManager();
    ASSERT_TRUE(test::spinUntil([&] { return delegate.states.size() == 2; }));
    EXPECT_EQ(delegate.states,
              (std::vector<PeripheralState>{PeripheralState::poweredOn, PeripheralState::unauthorized}));
    ASSERT_EQ(delegate.servicesAdded.size(), 1u);
    EXPECT_EQ(delegate.servicesAdded[0], "denied");
    EXPECT_EQ(manager->state(), PeripheralState::unauthorized);
}

// Does without the fixture because the bus needs its altered configuration before the daemon
// starts. Here the bus itself rejects the manager's calls, so unauthorized is the very first
// state, with no poweredOn before it as when bluetoothd refuses.
TEST(BluezPeripheralManagerPolicyTest, ABusThatForbidsCallingBluetoothdMeansUnauthorized) {
    test::ensureQtApplication();
    test::ScratchDirectory scratch;
    // What bluetoothd may send stays allowed to it alone, as on a real system
    // where those rules belong to its user; everyone here shares one user.
    std::string policy = test::readAll(REDE_BUS_CONFIG);
    // All three have to go. With the destination rule alone removed, calls on the two interfaces
    // would still be let through by the rules that name the interface.
    for (const std::string rule :
         {"<allow send_destination=\"org.bluez\"/>", "<allow send_interface=\"org.freedesktop.DBus.ObjectManager\"/>",
          "<allow send_interface=\"org.freedesktop.DBus.Properties\"/>"}) {
        // If the wording in the configuration changes, the test stops here instead of running
        // against a policy that still allows the calls.
        ASSERT_NE(policy.find(rule), std::string::npos) << rule;
        policy.erase(policy.find(rule), rule.size());
    }
    test::writeAll(scratch / "bus.conf", policy);
    test::PrivateSystemBus bus(scratch / "bus.conf");
    ASSERT_TRUE(bus.running());
    test::FakeBluezProcess fake;
    ASSERT_TRUE(fake.start());

    QtMainQueue queue;
    RecordingDelegate delegate;
    SystemBus systemBus;
    BluezPeripheralManager manager(systemBus, delegate, queue);
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.states.empty(); }));
    EXPECT_EQ(delegate.states, std::vector<PeripheralState>{PeripheralState::unauthorized});
}

TEST_F(BluezPeripheralManagerTest, WithoutASystemBusEverythingIsUnusableAndSaysSo) {
    // Has to be set before startManager, since the connection looks up the address when it is
    // created. The fixture's own daemon is running but is no longer the one addressed.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rede-test-bus", 1);
    delegate.registersService = false;
    startManager();
    EXPECT_FALSE(systemBus->error().empty());
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.states.empty(); }));
    EXPECT_EQ(delegate.states, std::vector<PeripheralState>{PeripheralState::unusable});
    manager->addService(test::redeService());
    manager->startAdvertising(test::redeAdvertisement());
    // Both calls are answered with an error through the delegate instead of being ignored, so an
    // application waiting for the answer is not left hanging. The service's answer is expected to
    // be in by the time advertising is answered.
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.advertisingStarted.empty(); }));
    EXPECT_TRUE(delegate.servicesAdded.at(0).has_value());
    EXPECT_TRUE(delegate.advertisingStarted.at(0).has_value());
    // Accepted although nothing can be sent. A refusal would promise a ready callback, and without
    // a bus nothing would ever bring one.
    EXPECT_TRUE(update(stream, "x"));
}

// The update length is the MTU less the three bytes of an ATT notification's header (one for the
// opcode, two for the handle): 185 gives 182.
TEST_F(BluezPeripheralManagerTest, RequestsCarryOffsetDeviceAndUpdateLength) {
    startRegistered();
    ASSERT_EQ(fake.command("connect PHONE 185"), "ok");

    EXPECT_EQ(fake.command("read PHONE info"), "ok " + test::hexString(bytes("info")));
    // The same bytes come back for offset 5 as for offset 0. The manager hands the offset to the
    // delegate and passes on its answer as it is; it does not cut the value itself.
    EXPECT_EQ(fake.command("read PHONE info offset=q:5"), "ok " + test::hexString(bytes("info")));
    EXPECT_EQ(fake.command("write PHONE control 0102 offset=q:3"), "ok");
    ASSERT_EQ(delegate.reads.size(), 2u);
    ASSERT_EQ(delegate.writes.size(), 1u);
    EXPECT_EQ(delegate.reads[0].characteristic, info);
    EXPECT_EQ(delegate.reads[0].offset, 0u);
    EXPECT_EQ(delegate.reads[0].central, (Central{phone(), 182}));
    EXPECT_EQ(delegate.reads[1].offset, 5u);
    EXPECT_EQ(delegate.writes[0].characteristic, control);
    EXPECT_EQ(delegate.writes[0].offset, 3u);
    EXPECT_EQ(delegate.writes[0].value, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(delegate.writes[0].central, (Central{phone(), 182}));
    // The delegate may answer later, so two reads of the same characteristic by the same phone
    // must still be told apart.
    EXPECT_NE(delegate.reads[0].id, delegate.reads[1].id);

    // A device whose MTU bluetoothd never told gets the smallest length.
    ASSERT_EQ(fake.command("connect OTHER 50"), "ok");
    // The dash sends an empty value and q:none leaves the MTU option out. The 50 from connecting
    // is not used: the result is 20, the smallest ATT MTU of 23 less 3, not 47.
    EXPECT_EQ(fake.command("write OTHER pairing - mtu=q:none"), "ok");
    EXPECT_EQ(delegate.writes.back().central, (Central{phone("OTHER"), 20}));
    EXPECT_EQ(delegate.writes.back().value, std::nullopt) << "no bytes is no value";
    // ATT's largest MTU, and one no stack agrees to: never more than an attribute holds.
    EXPECT_EQ(fake.command("write OTHER pairing - mtu=q:517"), "ok");
    // 517 less 3 would be 514, which is above the 512 bytes an attribute value may have, so the
    // length is cut to 512.
    EXPECT_EQ(delegate.writes.back().central.maximumUpdateValueLength, 512u);
    EXPECT_EQ(fake.command("write OTHER pairing - mtu=q:65535"), "ok");
    EXPECT_EQ(delegate.writes.back().central.maximumUpdateValueLength, 512u);
}

TEST_F(BluezPeripheralManagerTest, ATTResultsBecomeBluezErrors) {
    startRegistered();
    ASSERT_EQ(fake.command("connect PHONE 185"), "ok");
    // Reading and writing without permission share one name, since BlueZ has a single NotPermitted
    // error for both.
    const std::vector<std::pair<ATTResult, std::string>> cases{
        {ATTResult::success, "ok"},
        {ATTResult::readNotPermitted, "err org.bluez.Error.NotPermitted"},
        {ATTResult::writeNotPermitted, "err org.bluez.Error.NotPermitted"},
        {ATTResult::invalidOffset, "err org.bluez.Error.InvalidOffset"},
        {ATTResult::invalidAttributeValueLength, "err org.bluez.Error.InvalidValueLength"},
    };
    for (const auto& [result, expected] : cases) {
        SCOPED_TRACE(int(result));
        // Each handler takes its own copy of the result through the init capture; everything else
        // is captured by reference. Both are replaced on every round of the loop.
        delegate.onRead = [&, result = result](const ReadRequest& request) {
            manager->respond(request, result, bytes("v"));
        };
        delegate.onWrite = [&, result = result](const WriteRequest& request) { manager->respond(request, result); };
        const std::string read = fake.command("read PHONE info");
        // On success the reply carries the value, and "v" is 76 in hex. With an error the value
        // handed to respond is not sent.
        EXPECT_EQ(read, expected == "ok" ? "ok 76" : expected);
        EXPECT_EQ(fake.command("write PHONE control 00"), expected);
    }
}

// Checks what the manager turns away by itself. The delegate's callback count must not move, so an
// application never sees an option of the wrong type or out of range.
TEST_F(BluezPeripheralManagerTest, BadOptionsAreRefusedWithoutReachingTheDelegate) {
    startRegistered();
    ASSERT_EQ(fake.command("connect PHONE 185"), "ok");
    const int before = delegate.callbacks;
    // The edges matter here. 23 is the smallest MTU, so 22 fails. Offsets up to 512 pass and 513
    // does not. The long write is 513 bytes in hex; the short one has 12 bytes at 501, which would
    // also end at 513. A value with the wrong D-Bus type fails even if its number is fine. The
    // path under hci01 catches a comparison that takes hci0 as a mere prefix without the slash
    // after it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"read PHONE info mtu=q:0", "InvalidArguments"},
        {"read PHONE info mtu=q:22", "InvalidArguments"},
        {"read PHONE info mtu=u:185", "InvalidArguments"},
        {"read PHONE info offset=s:zero", "InvalidArguments"},
        {"read PHONE info offset=q:513", "InvalidOffset"},
        {"read PHONE info device=s:/org/bluez/hci0/dev_PHONE", "InvalidArguments"},
        {"rawread info offset=q:0", "InvalidArguments"},
        {"write PHONE control 00 offset=q:600", "InvalidOffset"},
        {"write PHONE control " + std::string(2 * 513, 'a'), "InvalidValueLength"},
        {"write PHONE control " + std::string(2 * 12, 'a') + " offset=q:501", "InvalidValueLength"},
        {"write PHONE control 00 device=q:7", "InvalidArguments"},
        // Only devices of the adapter we registered on reach our service.
        {"read PHONE info device=o:/org/bluez/hci1/dev_PHONE", "InvalidArguments"},
        {"read PHONE info device=o:/org/bluez/hci0", "InvalidArguments"},
        {"write PHONE pairing 00 device=o:/org/bluez/hci01/dev_PHONE", "InvalidArguments"},
    };
    for (const auto& [command, error] : cases)
        EXPECT_EQ(fake.command(command), "err org.bluez.Error." + error) << command;
    // The errors come back first; a callback queued behind them would be counted only after the
    // loop has run.
    test::spinFor(50ms);
    EXPECT_EQ(delegate.callbacks, before);
    // Still serving.
    EXPECT_EQ(fake.command("read PHONE info offset=q:512"), "ok " + test::hexString(bytes("info")));
}

// The delegate answers the write and sends an update from within the same callback. The phone must
// get them in that order, or it would see a result before its request was acknowledged.
TEST_F(BluezPeripheralManagerTest, TheAnswerGoesOutBeforeWhatTheDelegateSendsWhileHandlingIt) {
    startRegistered();
    subscribePhone();
    delegate.onWrite = [&](const WriteRequest& request) {
        manager->respond(request, ATTResult::success);
        update(stream, "after");
    };
    // The fake's output is one sequence of replies and events, so the position of the lines shows
    // the order of arrival. From here on exactly two are expected: the reply to the write, then
    // the event.
    const std::size_t from = fake.lines().size();
    ASSERT_EQ(fake.command("write PHONE control 01"), "ok");
    ASSERT_TRUE(fake.waitForEvent("value PHONE stream"));
    std::vector<std::string> order;
    for (std::size_t i = from; i < fake.lines().size(); ++i) order.push_back(fake.lines()[i]);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_NE(order[0].find(" ok"), std::string::npos);
    EXPECT_EQ(order[1], "event value PHONE stream " + test::hexString(bytes("after")));
}

// The recorded subscriptions add up as follows: 2 at the start, 3 after the unsubscribe, 4 after
// subscribing again, 6 after the disconnect, 8 with the second phone, 10 once it is removed. The
// third device subscribes to nothing and leaves it at 10.
TEST_F(BluezPeripheralManagerTest, SubscriptionsFollowStartStopAndTheDevicesConnection) {
    startRegistered();
    subscribePhone("PHONE", 185);
    const Central central{phone(), 182};
    ASSERT_EQ(delegate.subscriptions.size(), 2u);
    EXPECT_EQ(delegate.subscriptions[0].central, central);
    EXPECT_EQ(delegate.subscriptions[0].characteristic, stream);
    EXPECT_TRUE(delegate.subscriptions[0].subscribed);
    EXPECT_EQ(delegate.subscriptions[1].characteristic, pairing);

    // The last subscriber leaving is StopNotify.
    ASSERT_EQ(fake.command("unsubscribe PHONE stream"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 3; }));
    EXPECT_EQ(delegate.subscriptions[2].characteristic, stream);
    EXPECT_FALSE(delegate.subscriptions[2].subscribed);

    // Neither info nor control can be subscribed to.
    EXPECT_EQ(fake.command("start-notify control"), "err org.bluez.Error.NotSupported");

    // Subscribing again is told as it happens.
    ASSERT_EQ(fake.command("subscribe PHONE stream"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 4; }));
    EXPECT_EQ(delegate.subscriptions[3].central, central);
    EXPECT_EQ(delegate.subscriptions[3].characteristic, stream);
    EXPECT_TRUE(delegate.subscriptions[3].subscribed);

    // A disconnect unsubscribes whatever is left; a device that disappears likewise.
    ASSERT_EQ(fake.command("disconnect PHONE"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 6; }));
    // A set, because the disconnect ends both subscriptions and their order among each other is
    // not part of the contract.
    std::set<std::string> gone;
    for (std::size_t i = 4; i < 6; ++i) {
        EXPECT_FALSE(delegate.subscriptions[i].subscribed);
        EXPECT_EQ(delegate.subscriptions[i].central.identifier, phone());
        gone.insert(delegate.subscriptions[i].characteristic);
    }
    EXPECT_EQ(gone, (std::set<std::string>{stream, pairing}));
    ASSERT_TRUE(test::spinUntil([&] { return delegate.disconnects.size() == 1; }));
    EXPECT_EQ(delegate.disconnects[0].identifier, phone());

    subscribePhone("SECOND", 100);
    ASSERT_EQ(fake.command("remove SECOND"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 10; }));
    // The length 97 comes from the MTU of 100. The manager must keep what it knew of the device
    // until the last report, since a removed device can no longer be asked.
    EXPECT_EQ(delegate.subscriptions[9].central, (Central{phone("SECOND"), 97}));
    EXPECT_FALSE(delegate.subscriptions[9].subscribed);
    ASSERT_TRUE(test::spinUntil([&] { return delegate.disconnects.size() == 2; }));
    EXPECT_EQ(delegate.disconnects[1], (Central{phone("SECOND"), 97}));

    // A device that only wrote is told as a disconnect all the same.
    ASSERT_EQ(fake.command("connect WRITER 185"), "ok");
    ASSERT_EQ(fake.command("write WRITER pairing 00"), "ok");
    ASSERT_EQ(fake.command("disconnect WRITER"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.disconnects.size() == 3; }));
    EXPECT_EQ(delegate.disconnects[2], (Central{phone("WRITER"), 182}));
    EXPECT_EQ(delegate.subscriptions.size(), 10u);
}

// StartNotify has no arguments, so it names neither the device nor its MTU. With a single device
// connected the subscriber is clear, and it is reported at once with the smallest length, 20.
TEST_F(BluezPeripheralManagerTest, APhoneThatSubscribesBeforeItsFirstRequestIsToldAtOnce) {
    startRegistered();
    ASSERT_EQ(fake.command("connect PHONE 185"), "ok");
    ASSERT_EQ(fake.command("subscribe PHONE stream"), "ok");
    ASSERT_EQ(fake.command("subscribe PHONE pairing"), "ok");
    // No request has told its MTU yet.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 2; }));
    for (const auto& subscription : delegate.subscriptions) {
        EXPECT_TRUE(subscription.subscribed);
        EXPECT_EQ(subscription.central, (Central{phone(), 20}));
    }
    // Other devices come and go after the subscriptions, before the first write.
    ASSERT_EQ(fake.command("connect HEADSET 23"), "ok");
    ASSERT_EQ(fake.command("disconnect HEADSET"), "ok");
    ASSERT_EQ(fake.command("connect MOUSE 23"), "ok");
    ASSERT_EQ(fake.command("write PHONE pairing 01"), "ok");
    // The write brings the MTU, and from then on the central carries 182. The subscription is not
    // reported a second time for that, so the count stays at two.
    EXPECT_EQ(delegate.writes.back().central, (Central{phone(), 182}));
    EXPECT_EQ(delegate.subscriptions.size(), 2u);

    // The reply reaches it; the mouse leaving takes nothing of the phone's.
    fake.clearEvents();
    EXPECT_TRUE(update(pairing, "reply"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE pairing " + test::hexString(bytes("reply"))));
    ASSERT_EQ(fake.command("disconnect MOUSE"), "ok");
    EXPECT_TRUE(update(stream, "tasks"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE stream " + test::hexString(bytes("tasks"))));
    EXPECT_EQ(delegate.subscriptions.size(), 2u);
}

// BlueZ sends a changed value to every subscriber and offers no way to pick one. That is
// acceptable for the stream, but a pairing reply is meant for one phone, so it goes out only when
// that phone is the sole subscriber.
TEST_F(BluezPeripheralManagerTest, WithTwoPhonesSubscribedNoIndicationReachesTheWrongOne) {
    startRegistered();
    subscribePhone("PHONE");
    subscribePhone("OTHER");
    fake.clearEvents();

    // bluetoothd sends a notification to everyone subscribed.
    EXPECT_TRUE(update(stream, "sealed"));
    ASSERT_TRUE(fake.waitForEvent("value OTHER stream"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE stream"));

    // An indication would go to both: it is withheld, and nothing waits on a Confirm.
    fake.clearEvents();
    // Both calls return true. If the first had been counted as in flight, the second would have
    // been refused, and the wait for its confirmation would have been in vain.
    EXPECT_TRUE(update(pairing, "for-phone"));
    EXPECT_TRUE(update(pairing, "for-other", phone("OTHER")));
    // An empty list proves something only after this: whatever was sent before it has reached the
    // fake by then.
    ASSERT_TRUE(fake.sync());
    EXPECT_EQ(fake.events(), std::vector<std::string>{});

    // With the other phone gone, the phone's indications reach it alone.
    ASSERT_EQ(fake.command("disconnect OTHER"), "ok");
    // The manager has to have seen the other phone leave before the next update, or it would still
    // count two subscribers and withhold the reply.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.disconnects.size() == 1; }));
    fake.clearEvents();
    EXPECT_TRUE(update(pairing, "reply"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE pairing " + test::hexString(bytes("reply"))));
    ASSERT_TRUE(fake.sync());
    EXPECT_EQ(fake.events().size(), 1u);
}

// Two devices at once, one subscribed: the request of the other must not
// take the subscription, and the subscriber gets its replies once the other
// has gone.
TEST_F(BluezPeripheralManagerTest, ASubscriptionIsNeverCreditedToTheDeviceThatAsksNext) {
    startRegistered(BluezPeripheralManager::Options{30.0, 0.2, 60.0});
    ASSERT_EQ(fake.command("connect A 185"), "ok");
    ASSERT_EQ(fake.command("connect C 185"), "ok");
    ASSERT_EQ(fake.command("subscribe C pairing"), "ok");
    ASSERT_EQ(fake.command("read A info").substr(0, 2), "ok");
    ASSERT_EQ(fake.command("write C pairing 01"), "ok");
    fake.clearEvents();

    // Either may be the subscriber: no reply goes out, to A or to C.
    EXPECT_TRUE(update(pairing, "for-a", phone("A")));
    EXPECT_TRUE(update(pairing, "for-c", phone("C")));
    ASSERT_TRUE(fake.sync());
    EXPECT_EQ(fake.events(), std::vector<std::string>{});

    // A leaves without a StopNotify: the subscription is C's, and so are the replies.
    ASSERT_EQ(fake.command("disconnect A"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.disconnects.size() == 1; }));
    // The update is repeated because the manager drops it, while still returning true, until it
    // has settled that the subscription is C's. Several copies may therefore get through, which is
    // why the events below are checked by their beginning and not by their number.
    ASSERT_TRUE(test::spinUntil([&] {
        update(pairing, "for-c", phone("C"));
        return !fake.events().empty();
    }));
    ASSERT_TRUE(fake.sync());
    EXPECT_EQ(fake.events().front(), "value C pairing " + test::hexString(bytes("for-c")));
    for (const auto& event : fake.events()) EXPECT_EQ(event.rfind("value C pairing ", 0), 0u) << event;
    for (const auto& subscription : delegate.subscriptions) {
        // Passes for any report of a subscription, and for an end of one as long as it is not C's.
        // C never unsubscribed and must not be told to have done so.
        EXPECT_TRUE(subscription.subscribed || subscription.central.identifier != phone("C"));
    }
}

// B is alone when it subscribes, and its subscription is reported before A connects, so the owner
// is settled. B never makes a request of its own; A being the only one to do so must not make the
// subscription A's and end it when A leaves.
TEST_F(BluezPeripheralManagerTest, ASubscriptionOutlivesADeviceThatCameAndWent) {
    startRegistered();
    ASSERT_EQ(fake.command("connect B 185"), "ok");
    ASSERT_EQ(fake.command("subscribe B stream"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 1; }));
    ASSERT_EQ(fake.command("connect A 185"), "ok");
    ASSERT_EQ(fake.command("read A info").substr(0, 2), "ok");
    ASSERT_EQ(fake.command("disconnect A"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.disconnects.size() == 1; }));

    fake.clearEvents();
    EXPECT_TRUE(update(stream, "for-b", phone("B")));
    ASSERT_TRUE(fake.waitForEvent("value B stream " + test::hexString(bytes("for-b"))));
    ASSERT_EQ(delegate.subscriptions.size(), 1u);
    EXPECT_TRUE(delegate.subscriptions[0].subscribed);
    EXPECT_EQ(delegate.subscriptions[0].central.identifier, phone("B"));
}

// 0x06 is the two flags together, 0x02 and 0x04. Making the adapter visible drops the 0x04 and
// leaves the 0x02, without the advertisement being registered again.
TEST_F(BluezPeripheralManagerTest, TheAdvertisementIsDiscoverableWhateverTheAdapter) {
    startRegistered();
    // LE General Discoverable, and BR/EDR Not Supported while the adapter itself is not visible.
    EXPECT_EQ(fake.command("adv-flags"), "ok 0x06");
    ASSERT_EQ(fake.command("discoverable 1"), "ok");
    EXPECT_EQ(fake.command("adv-flags"), "ok 0x02");
}

TEST_F(BluezPeripheralManagerTest, ARestartedApplicationRegistersAgain) {
    startRegistered();
    subscribePhone();
    // The application's connection closes without unregistering, as a crash does.
    manager.reset();
    // Comes after the manager, which holds a reference to this connection. Closing it is what the
    // fake notices; the two waits below are needed because it learns of that on its own time.
    systemBus.reset();
    ASSERT_TRUE(fake.waitForEvent("app-gone"));
    ASSERT_TRUE(fake.waitForEvent("adv-gone"));
    EXPECT_EQ(status(), "ok apps=0 ads=0 powered=1");

    // Assigned instead of created anew, so it stays the same object while its records and the
    // pointer to the destroyed manager are replaced. startManager sets the new pointer.
    delegate = RecordingDelegate{};
    startManager();
    ASSERT_TRUE(test::spinUntil([&] { return !delegate.advertisingStarted.empty(); }));
    EXPECT_EQ(delegate.servicesAdded, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(delegate.advertisingStarted, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");

    // The phone's old subscriptions went with the old application.
    ASSERT_EQ(fake.command("read PHONE info").substr(0, 2), "ok");
    // The read told the new manager about the phone. That alone must not bring back a
    // subscription, however long the loop runs.
    test::spinFor(50ms);
    EXPECT_TRUE(delegate.subscriptions.empty());
    subscribePhone();
}

TEST_F(BluezPeripheralManagerTest, NotificationsGoOutAndUpdatesForGoneCentralsAreDropped) {
    startRegistered();
    subscribePhone();
    EXPECT_TRUE(update(stream, "one"));
    EXPECT_TRUE(update(stream, "two"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE stream " + test::hexString(bytes("two"))));
    // Two updates in quick succession arrive as two values in order; the second does not overwrite
    // the first.
    EXPECT_EQ(fake.events().end()[-2], "value PHONE stream " + test::hexString(bytes("one")));

    fake.clearEvents();
    // PHONE is subscribed to the stream, yet nothing goes out: the named central has to be known,
    // even though a notification reaches all subscribers.
    EXPECT_TRUE(update(stream, "nobody", phone("NEVER")));
    ASSERT_EQ(fake.command("disconnect PHONE"), "ok");
    // Two subscriptions and their two ends make four. From here on the manager knows that the
    // phone is gone, so both late updates are dropped.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.subscriptions.size() == 4; }));
    EXPECT_TRUE(update(stream, "late"));
    EXPECT_TRUE(update(pairing, "late"));
    ASSERT_TRUE(fake.sync());
    EXPECT_EQ(fake.events(), std::vector<std::string>{});
    EXPECT_FALSE(delegate.reentered);
}

TEST_F(BluezPeripheralManagerTest, NotificationsWaitWhileTheBusCannotTakeThemAndResumeWhenReady) {
    startRegistered();
    subscribePhone();
    ASSERT_EQ(fake.command("quiet 1"), "ok");
    // The socket of the manager's own connection. The smaller send buffer makes it fill up after
    // fewer frames once the daemon stops reading.
    const int fd = systemBus->connection()->getEventLoopPollData().fd;
    const int small = 16 * 1024;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string frame(182, 'x');

    bus.pause();
    // Counts the frames that updateValue took. The limit of 10000 ends the loop if backpressure
    // never sets in, and the check after it then fails.
    int accepted = 0;
    while (accepted < 10000 && update(stream, frame)) ++accepted;
    EXPECT_LT(accepted, 10000) << "never refused";
    // Refused again, but two refusals still lead to a single ready call. None may come while the
    // bus is paused, since the next update would only be refused once more.
    EXPECT_FALSE(update(stream, frame));
    test::spinFor(50ms);
    EXPECT_EQ(delegate.ready, 0);

    bus.resume();
    ASSERT_TRUE(test::spinUntil([&] { return delegate.ready == 1; }));
    ASSERT_TRUE(update(stream, frame));
    ++accepted;
    // Number of values and their bytes, so 100 accepted frames would give "ok 100 18200". An exact
    // match means that no accepted frame was lost or doubled and that the refused ones were not
    // sent behind the caller's back.
    const std::string all = "ok " + std::to_string(accepted) + " " + std::to_string(accepted * frame.size());
    EXPECT_TRUE(test::spinUntil([&] { return fake.command("count") == all; })) << fake.command("count");
    EXPECT_FALSE(delegate.reentered);
}

TEST_F(BluezPeripheralManagerTest, OneIndicationInFlightUntilConfirmDisconnectOrTimeout) {
    // Shortens the time an unconfirmed indication blocks the next one, so that the case without a
    // confirmation ends well within its wait of 3 seconds.
    startRegistered(BluezPeripheralManager::Options{0.3});
    subscribePhone();
    ASSERT_EQ(fake.command("autoconfirm 0"), "ok");
    fake.clearEvents();

    // Confirm frees the way.
    EXPECT_TRUE(update(pairing, "first"));
    // A refused indication is not kept for later. The caller is told by a ready call that the way
    // is free and has to send it again, which is why just one event is expected below.
    EXPECT_FALSE(update(pairing, "second"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE pairing"));
    test::spinFor(50ms);
    EXPECT_EQ(delegate.ready, 0);
    ASSERT_EQ(fake.command("confirm pairing"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.ready == 1; }));
    ASSERT_TRUE(fake.sync());
    EXPECT_EQ(fake.events().size(), 1u) << "the refused indication was sent";

    // No confirmation: the timeout frees it.
    EXPECT_TRUE(update(pairing, "third"));
    EXPECT_FALSE(update(pairing, "fourth"));
    // The ready count goes up by one for each way out: 1 after the confirmation, 2 after the
    // timeout, 3 after the disconnect. Each time exactly one update had been refused.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.ready == 2; }, 3s));

    // The device leaving frees it.
    EXPECT_TRUE(update(pairing, "fifth"));
    EXPECT_FALSE(update(pairing, "sixth"));
    ASSERT_EQ(fake.command("disconnect PHONE"), "ok");
    ASSERT_TRUE(test::spinUntil([&] { return delegate.ready == 3; }));
    EXPECT_FALSE(delegate.reentered);

    // A confirmation without a refusal before it owes nobody a ready call.
    subscribePhone();
    EXPECT_TRUE(update(pairing, "seventh"));
    ASSERT_EQ(fake.command("confirm pairing"), "ok");
    test::spinFor(100ms);
    EXPECT_EQ(delegate.ready, 3);
    // Being accepted shows that the confirmation was taken in, although it led to no ready call.
    EXPECT_TRUE(update(pairing, "eighth"));
}

// One indication is in flight and another has been refused when the daemon restarts. The manager
// must not wait for a confirmation that can no longer come, so the refused one still gets its
// ready call.
TEST_F(BluezPeripheralManagerTest, ABluetoothdRestartEndsEverythingAndTheServiceIsRegisteredAgain) {
    startRegistered();
    subscribePhone();
    ASSERT_EQ(fake.command("autoconfirm 0"), "ok");
    EXPECT_TRUE(update(pairing, "pending"));
    EXPECT_FALSE(update(pairing, "waiting"));

    ASSERT_EQ(fake.command("restart"), "ok");
    // The second answer shows that the service and advertisement were registered with the new
    // daemon without a call from the test.
    ASSERT_TRUE(test::spinUntil([&] { return delegate.advertisingStarted.size() == 2; }));
    using enum PeripheralState;
    EXPECT_EQ(delegate.states, (std::vector<PeripheralState>{poweredOn, unusable, poweredOn}));
    EXPECT_EQ(delegate.servicesAdded.back(), std::nullopt);
    EXPECT_EQ(status(), "ok apps=1 ads=1 powered=1");
    EXPECT_EQ(delegate.ready, 1) << "the indication in flight died with bluetoothd";
    ASSERT_EQ(delegate.disconnects.size(), 1u) << "the phone went with it";
    EXPECT_EQ(delegate.disconnects[0].identifier, phone());

    // The old subscription is gone; the phone comes back and subscribes anew.
    EXPECT_TRUE(update(stream, "stale"));
    subscribePhone();
    EXPECT_EQ(fake.command("read PHONE info"), "ok " + test::hexString(bytes("info")));
    EXPECT_TRUE(update(stream, "fresh"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE stream " + test::hexString(bytes("fresh"))));
    // The stale update was sent first, so it would have arrived before the fresh one that was just
    // waited for.
    for (const auto& event : fake.events()) EXPECT_NE(event, "value PHONE stream " + test::hexString(bytes("stale")));
}

// The objects can be reached by anyone on the bus. The manager has to look at the sender of each
// call, and a refused call must not touch the phone's existing subscription or reach the delegate.
TEST_F(BluezPeripheralManagerTest, CallsFromAnyoneButBluetoothdAreRefused) {
    startRegistered();
    subscribePhone();
    ASSERT_TRUE(fake.waitForEvent("app-registered"));
    std::string application;
    // The event ends with the bus name of the application's connection, which the stranger needs
    // as its destination. "app-registered " is 15 characters long, so the name starts at index 15.
    for (const auto& event : fake.events())
        if (event.rfind("app-registered ", 0) == 0) application = event.substr(15);
    ASSERT_FALSE(application.empty());
    const int before = delegate.callbacks;

    // A second connection to the same bus, with a name of its own that is not bluetoothd's.
    SystemBus stranger;
    ASSERT_NE(stranger.connection(), nullptr);
    const std::string path = std::string(bluez::servicePath) + "/char";
    // Kept until the end of the test, because destroying a proxy drops its pending reply.
    std::vector<std::unique_ptr<sdbus::IProxy>> proxies;
    std::vector<std::string> answers;
    // Calls asynchronously because the manager answers on this same thread: a blocking call would
    // wait for a reply that only the loop can produce. The parameter pack lets StartNotify and
    // StopNotify go without arguments.
    auto call = [&](int index, const char* method, auto... arguments) {
        auto& proxy =
            proxies.emplace_back(sdbus::createProxy(*stranger.connection(), application, path + std::to_string(index)));
        proxy->callMethodAsync(method)
            .onInterface(bluez::gattCharacteristicInterface)
            .withArguments(arguments...)
            .uponReplyInvoke([&](const sdbus::Error* error) {
                answers.push_back(error ? error->getName() : std::string("success"));
            });
    };
    // Well-formed options naming a connected phone, so the refusal can only be due to the sender.
    const std::map<std::string, sdbus::Variant> options{{"device", sdbus::Variant(sdbus::ObjectPath(phone()))},
                                                        {"mtu", sdbus::Variant(std::uint16_t(185))}};
    call(0, "ReadValue", options);
    call(2, "WriteValue", std::vector<std::uint8_t>{1}, options);
    call(1, "StartNotify");
    call(1, "StopNotify");
    ASSERT_TRUE(test::spinUntil([&] { return answers.size() == 4; }));
    for (const auto& answer : answers) EXPECT_EQ(answer, bluez::errorNotPermitted);
    test::spinFor(50ms);
    EXPECT_EQ(delegate.callbacks, before);
    EXPECT_EQ(fake.command("read PHONE info"), "ok " + test::hexString(bytes("info")));
}

// What the debug log of the conversation may hold, and that it is off
// unless asked for.
std::vector<std::string> logged;

// Qt takes a plain function pointer here, which cannot capture, hence the list outside the
// function. The category may be null and is checked before a string_view is made from it. Messages
// of other categories are dropped while this is installed.
void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::string_view(context.category) == "rede.bluez") logged.push_back(message.toStdString());
}

TEST_F(BluezPeripheralManagerTest, TheDebugLogIsOffByDefaultAndNeverHoldsAValue) {
    EXPECT_FALSE(bluezLog().isDebugEnabled());
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // Set after the handler is installed, so the messages are collected from the first one on.
    QLoggingCategory::setFilterRules("rede.bluez.debug=true");
    startRegistered();
    subscribePhone();
    // One value comes in from the phone and one goes out to it, so both directions of the log are
    // covered.
    ASSERT_EQ(fake.command("write PHONE control " + test::hexString(bytes("hunter2"))), "ok");
    EXPECT_TRUE(update(stream, "plaintext"));
    ASSERT_TRUE(fake.waitForEvent("value PHONE stream"));
    QLoggingCategory::setFilterRules("");
    qInstallMessageHandler(previous);

    const auto mentions = [&](std::string_view what) {
        return std::any_of(logged.begin(), logged.end(),
                           [&](const std::string& line) { return line.find(what) != std::string::npos; });
    };
    // These come first for a reason: they show that the log was captured and speaks of the calls
    // and the device, without which the absence of the values would prove nothing.
    EXPECT_TRUE(mentions("RegisterApplication"));
    EXPECT_TRUE(mentions("StartNotify"));
    EXPECT_TRUE(mentions("WriteValue"));
    EXPECT_TRUE(mentions(phone()));
    for (const std::string secret : {"hunter2", "plaintext"}) {
        EXPECT_FALSE(mentions(secret)) << secret;
        // A logged byte array might also appear in hex, so that form is searched for too.
        EXPECT_FALSE(mentions(test::hexString(bytes(secret)))) << secret;
    }
    EXPECT_FALSE(bluezLog().isDebugEnabled());
}

TEST_F(BluezPeripheralManagerTest, RunsOnTheMainThreadAlone) {
    // Taken before the manager exists but after SetUp, so threads that came with the Qt
    // application are already in the count. The bus connection has to be served by the Qt loop,
    // since a thread of its own would raise the number.
    const std::size_t threads = test::threadCount();
    startRegistered();
    subscribePhone();
    EXPECT_EQ(fake.command("read PHONE info"), "ok " + test::hexString(bytes("info")));
    EXPECT_EQ(test::threadCount(), threads);
}

} // namespace
} // namespace rede
