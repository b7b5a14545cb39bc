#include "mac/peripheral/bluez/system_bus.hpp"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>

namespace rede {

SystemBus::SystemBus() {
    try {
        connection_ = sdbus::createSystemBusConnection();
        bridge_ = std::make_unique<SdbusQtBridge>(*connection_);
    } catch (const sdbus::Error& error) {
        connection_.reset();
        error_ = error.getMessage().empty() ? error.getName() : error.getMessage();
    }
}

// The bridge watches the connection's socket, so it goes first.
SystemBus::~SystemBus() { bridge_.reset(); }

} // namespace rede
