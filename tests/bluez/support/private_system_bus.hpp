#pragma once

#include "bluez/support/child_process.hpp"

#include <optional>
#include <string>

namespace rede::test {

// A dbus-daemon of our own with the system bus's deny-by-default policy,
// made this process's system bus through DBUS_SYSTEM_BUS_ADDRESS for as long
// as it lives.
class PrivateSystemBus {
public:
    // The tests' policy, or the one in configFile.
    explicit PrivateSystemBus(const std::string& configFile = REDE_BUS_CONFIG);
    ~PrivateSystemBus();

    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    // Freezes the daemon: what is sent to the bus waits in the sender's socket.
    void pause() const;
    void resume() const;
    // Ends the daemon: every connection to it breaks.
    void stop() { daemon_.stop(); }

private:
    ChildProcess daemon_;
    std::string address_;
    std::optional<std::string> previous_;
};

} // namespace rede::test
