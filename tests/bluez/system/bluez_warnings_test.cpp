/*
 * Checks what a refused Bluetooth registration leaves on standard error. A disabled probe plays
 * the refusal through against a fake bluetoothd on a private bus, and the enabled test runs that
 * probe in a child process and reads the output it wrote.
 */
#include "bluez/support/fake_bluez_process.hpp"
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "bluez/support/recording_delegate.hpp"
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"
#include "support/test_in_child.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rede {
namespace {

// Run alone in a fresh process by the test below: bluetoothd refuses to
// register our service.
TEST(BluezWarningProbe, DISABLED_BluetoothdRefusesTheRegistration) {
    test::ensureQtApplication();
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    test::FakeBluezProcess fake;
    ASSERT_TRUE(fake.start());
    // Sent before the manager is built, since no later line of the probe starts the registration
    // by hand.
    ASSERT_EQ(fake.command("deny 1"), "ok");
    QtMainQueue queue;
    test::RecordingDelegate delegate;
    SystemBus systemBus;
    BluezPeripheralManager manager(systemBus, delegate, queue);
    delegate.manager = &manager;
    ASSERT_TRUE(test::spinUntil([&] { return manager.state() == PeripheralState::unauthorized; }));
}

TEST(BluezWarnings, ARefusedRegistrationIsAWarningOnStandardErrorWithoutLoggingRules) {
    // The name must match the probe's suite and test, DISABLED_ included, so renaming one means
    // renaming both.
    const auto run = test::runTestInChild("BluezWarningProbe.DISABLED_BluetoothdRefusesTheRegistration");
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    // The text stops after "Error." so that whichever error name follows still matches.
    EXPECT_NE(run.standardError.find("rede.bluez: bluetoothd refused RegisterApplication: org.bluez.Error."),
              std::string::npos)
        << run.standardError;
    EXPECT_EQ(run.standardError.find("rede.bluez: state"), std::string::npos) << "debug lines stay off";
}

} // namespace
} // namespace rede
