#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "mac/peripheral/bluez/sdbus_qt_bridge.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace rede {
namespace {

using namespace std::chrono_literals;

class SdbusQtBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        ASSERT_TRUE(bus.running());
        systemBus = std::make_unique<SystemBus>();
        ASSERT_NE(systemBus->connection(), nullptr);
        daemon = sdbus::createProxy(*systemBus->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    }

    test::PrivateSystemBus bus;
    std::unique_ptr<SystemBus> systemBus;
    std::unique_ptr<sdbus::IProxy> daemon;
};

// A blocking call reads the socket empty, leaving an earlier call's reply
// queued inside sd-bus where no notifier sees it.
TEST_F(SdbusQtBridgeTest, AReplyPulledInByABlockingCallIsStillDispatched) {
    test::spinFor(20ms); // the loop is idle, the socket drained
    bool answered = false;
    daemon->callMethodAsync("GetId")
        .onInterface("org.freedesktop.DBus")
        .uponReplyInvoke([&](const sdbus::Error* error, std::string) { answered = error == nullptr; });
    std::string id;
    daemon->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
    EXPECT_FALSE(id.empty());
    // sd-bus's own reply timeout is 25 s: anything near that means it was never dispatched.
    EXPECT_TRUE(test::spinUntil([&] { return answered; }, 5s));
}

// With the daemon frozen, output piles up in sd-bus; once it is written the
// owner hears so.
TEST_F(SdbusQtBridgeTest, OutputThatWaitedForTheSocketIsWrittenAndReported) {
    int drained = 0;
    systemBus->bridge()->setOnOutputDrained([&] { ++drained; });
    auto object = sdbus::createObject(*systemBus->connection(), "/test/flood");
    object->registerSignal("Blob").onInterface("dev.rede.Test").withParameters<std::vector<std::uint8_t>>();
    object->finishRegistration();
    const int fd = systemBus->connection()->getEventLoopPollData().fd;
    const int small = 16 * 1024;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    bus.pause();
    const std::vector<std::uint8_t> blob(16 * 1024, 0x5a);
    int sent = 0;
    for (; sent < 200 && !systemBus->bridge()->outputPending(); ++sent)
        object->emitSignal("Blob").onInterface("dev.rede.Test").withArguments(blob);
    EXPECT_TRUE(systemBus->bridge()->outputPending()) << "the socket took " << sent << " blobs";
    test::spinFor(50ms);
    EXPECT_EQ(drained, 0);

    bus.resume();
    EXPECT_TRUE(test::spinUntil([&] { return drained == 1; }));
    EXPECT_FALSE(systemBus->bridge()->outputPending());
    // And the connection still works.
    bool answered = false;
    daemon->callMethodAsync("GetId")
        .onInterface("org.freedesktop.DBus")
        .uponReplyInvoke([&](const sdbus::Error* error, std::string) { answered = error == nullptr; });
    EXPECT_TRUE(test::spinUntil([&] { return answered; }));
}

TEST_F(SdbusQtBridgeTest, ABusThatGoesAwayIsReportedOnce) {
    int broken = 0;
    systemBus->bridge()->setOnBroken([&] { ++broken; });
    bus.stop();
    EXPECT_TRUE(test::spinUntil([&] { return broken == 1; }));
    test::spinFor(50ms);
    EXPECT_EQ(broken, 1);
    EXPECT_TRUE(systemBus->bridge()->broken());
}

} // namespace
} // namespace rede
