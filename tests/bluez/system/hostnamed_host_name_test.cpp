/*
 * Checks which host name is shown as systemd-hostnamed answers, answers with nothing, or is
 * absent. Each test runs on a private system bus, where a fake service may own the hostnamed name
 * and the class under test asks over a connection of its own. Replies arrive only while the test
 * loop spins, so the order of spinning and reading decides what each check proves.
 */
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "mac/peripheral/bluez/hostnamed_host_name.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace rede {
namespace {

using namespace std::chrono_literals;

std::string kernelHostName() {
    std::array<char, 256> buffer{};
    // One byte less than the zero-filled buffer is offered, so even a name cut at 255 bytes stays
    // terminated.
    EXPECT_EQ(::gethostname(buffer.data(), buffer.size() - 1), 0);
    return buffer.data();
}

// systemd-hostnamed with the pretty name given, on its own connection.
class FakeHostnamed {
public:
    explicit FakeHostnamed(std::string prettyName) : prettyName_(std::move(prettyName)) {
        object_ = sdbus::createObject(*bus_.connection(), "/org/freedesktop/hostname1");
        object_->registerProperty("PrettyHostname").onInterface("org.freedesktop.hostname1").withGetter([this] {
            return prettyName_;
        });
        object_->finishRegistration();
        // The name is taken last, so whoever finds it owned also finds the object and its property
        // in place.
        bus_.connection()->requestName("org.freedesktop.hostname1");
    }

private:
    // Declared before object_ and so destroyed after it: the object lives on this connection.
    SystemBus bus_;
    std::string prettyName_;
    std::unique_ptr<sdbus::IObject> object_;
};

class HostnamedHostNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        ASSERT_TRUE(bus.running());
    }
    test::PrivateSystemBus bus;
};

TEST_F(HostnamedHostNameTest, ThePrettyNameWinsOnceHostnamedAnswers) {
    FakeHostnamed hostnamed("Zoë 的 工作站");
    SystemBus ours;
    HostnamedHostName name(ours);
    // The loop has not spun since the question was asked, so the kernel's name has to stand in.
    EXPECT_EQ(name.localizedName(), kernelHostName()) << "asked without waiting";
    EXPECT_TRUE(test::spinUntil([&] { return name.localizedName() == "Zoë 的 工作站"; }));
}

TEST_F(HostnamedHostNameTest, WithoutAPrettyNameOrHostnamedTheKernelsNameServes) {
    {
        FakeHostnamed hostnamed("");
        SystemBus ours;
        HostnamedHostName name(ours);
        // Gives the empty answer time to arrive; without the wait the check would pass merely
        // because no reply was handled yet.
        test::spinFor(100ms);
        EXPECT_EQ(name.localizedName(), kernelHostName());
    }
    SystemBus ours;
    HostnamedHostName name(ours); // nobody owns org.freedesktop.hostname1
    test::spinFor(100ms);
    EXPECT_EQ(name.localizedName(), kernelHostName());

    // Affects connections opened from here on; this last reading needs no spinning, as no reply
    // can come.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rede-test-bus", 1);
    SystemBus none;
    EXPECT_EQ(HostnamedHostName(none).localizedName(), kernelHostName());
}

} // namespace
} // namespace rede
