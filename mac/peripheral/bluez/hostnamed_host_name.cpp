/*
 * Asks systemd-hostnamed for the pretty host name without blocking and falls back to the kernel's
 * name.
 */
#include "mac/peripheral/bluez/hostnamed_host_name.hpp"

#include "mac/peripheral/bluez/system_bus.hpp"

#include <sdbus-c++/sdbus-c++.h>

namespace rede {

HostnamedHostName::HostnamedHostName(SystemBus& bus) {
    // Without a bus prettyName_ stays empty, so lookups use the kernel's name.
    if (!bus.connection()) return;
    try {
        hostnamed_ = sdbus::createProxy(*bus.connection(), "org.freedesktop.hostname1", "/org/freedesktop/hostname1");
        hostnamed_->callMethodAsync("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withArguments(std::string("org.freedesktop.hostname1"), std::string("PrettyHostname"))
            .uponReplyInvoke([this](const sdbus::Error* error, sdbus::Variant value) {
                // An error or a value that is no string changes nothing, which keeps the fallback
                // in use.
                if (!error && value.containsValueOfType<std::string>()) prettyName_ = value.get<std::string>();
            });
    } catch (const sdbus::Error&) {
        hostnamed_.reset();
    }
}

// Defined here because the header only forward-declares IProxy, and unique_ptr needs the full type
// to delete it.
HostnamedHostName::~HostnamedHostName() = default;

std::optional<std::string> HostnamedHostName::localizedName() const {
    if (!prettyName_.empty()) return prettyName_;
    return kernel_.localizedName();
}

} // namespace rede
