/*
 * Starts a dbus-daemon, reads the address it prints on its stdout and points
 * DBUS_SYSTEM_BUS_ADDRESS at it; the destructor puts the old value back. Clients have to look the
 * address up after construction. If no full line arrives, address_ stays empty and the constructor
 * leaves the variable alone.
 */
#include "bluez/support/private_system_bus.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace rede::test {

PrivateSystemBus::PrivateSystemBus(const std::string& configFile) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = old;
    if (!daemon_.start({"/usr/bin/dbus-daemon", "--config-file=" + configFile, "--nofork", "--print-address=1"}))
        return;
    std::string line;
    for (int waited = 0; waited < 5000 && line.find('\n') == std::string::npos;) {
        pollfd fd{daemon_.output(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) {
            // Only polls without data count: 50 of them, at 100 ms each, use up the 5000.
            waited += 100;
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(daemon_.output(), buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, std::size_t(got));
    }
    if (const auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
    if (!address_.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateSystemBus::pause() const { daemon_.signal(SIGSTOP); }
void PrivateSystemBus::resume() const { daemon_.signal(SIGCONT); }

PrivateSystemBus::~PrivateSystemBus() {
    daemon_.stop();
    if (previous_)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace rede::test
