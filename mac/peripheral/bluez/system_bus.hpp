#pragma once

#include "mac/peripheral/bluez/sdbus_qt_bridge.hpp"

#include <memory>
#include <string>

namespace sdbus {
class IConnection;
}

namespace rede {

// Our connection to the system bus (or to the bus DBUS_SYSTEM_BUS_ADDRESS
// names), run by the Qt loop of the thread that builds it. The bus may be
// missing: then there is no connection and error() says why.
class SystemBus {
public:
    SystemBus();
    ~SystemBus();

    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    sdbus::IConnection* connection() { return connection_.get(); }
    // None without a connection.
    SdbusQtBridge* bridge() { return bridge_.get(); }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<SdbusQtBridge> bridge_;
    std::string error_;
};

} // namespace rede
