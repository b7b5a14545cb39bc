#include "mac/peripheral/bluez/hostnamed_host_name.hpp"

#include "mac/peripheral/bluez/system_bus.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

#include <array>
#include <cstring>

namespace rede {

HostnamedHostName::HostnamedHostName(SystemBus& bus) {
    if (!bus.connection()) return;
    try {
        hostnamed_ = sdbus::createProxy(*bus.connection(), "org.freedesktop.hostname1", "/org/freedesktop/hostname1");
        hostnamed_->callMethodAsync("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withArguments(std::string("org.freedesktop.hostname1"), std::string("PrettyHostname"))
            .uponReplyInvoke([this](const sdbus::Error* error, sdbus::Variant value) {
                if (!error && value.containsValueOfType<std::string>()) prettyName_ = value.get<std::string>();
            });
    } catch (const sdbus::Error&) {
        hostnamed_.reset();
    }
}

HostnamedHostName::~HostnamedHostName() = default;

std::optional<std::string> HostnamedHostName::localizedName() const {
    if (!prettyName_.empty()) return prettyName_;
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string name(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace rede
