#pragma once

#include "bluez/support/fake_bluez_process.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "support/simulated_phone.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rede::test {

// A phone near the computer: the kit's phone halves, with the fake
// bluetoothd carrying its reads and writes and handing it what the
// application notifies and indicates.
class PhoneInRange final : public SimulatedPhone::Link {
public:
    PhoneInRange(FakeBluezProcess& fake, std::string device, std::string name, crypto::Random& random,
                 const Clock& clock, int mtu = 185);

    SimulatedPhone& phone() { return *phone_; }
    const std::string& device() const { return device_; }

    // Connected, the info read (which tells its MTU) and subscribed to the
    // task stream and pairing: true when bluetoothd said yes to each.
    bool comeInRange();
    // Hands the phone every value the application sent since the last call.
    void deliver();
    // Every write so far was answered with success; forgets them.
    bool writesSucceeded();
    // Snapshots with the reason "hello" received.
    std::size_t helloSnapshots() const;

    // Every frame the phone wrote, as "CHAR HEX", since the last call.
    std::vector<std::string> takeWritten() { return std::exchange(written_, {}); }

    // The fake was started again: read its output from the start.
    void fakeRestarted() { delivered_ = 0; }

    crypto::Bytes readInfo() override;
    void write(std::string_view characteristic, const crypto::Bytes& frame) override;

private:
    FakeBluezProcess& fake_;
    std::string device_;
    int mtu_;
    std::unique_ptr<SimulatedPhone> phone_;
    std::vector<std::string> tags_;
    std::vector<std::string> written_;
    std::size_t delivered_ = 0;
};

} // namespace rede::test
