#pragma once

#include "mac/peripheral/host_name.hpp"

#include <memory>
#include <optional>
#include <string>

namespace sdbus {
class IProxy;
}

namespace rede {

class SystemBus;

// The computer's name as the user gave it: systemd-hostnamed's
// PrettyHostname, asked once at start without waiting for it; until it
// answers, or when it has none, the kernel's host name.
class HostnamedHostName final : public HostName {
public:
    explicit HostnamedHostName(SystemBus& bus);
    ~HostnamedHostName();

    HostnamedHostName(const HostnamedHostName&) = delete;
    HostnamedHostName& operator=(const HostnamedHostName&) = delete;

    // None when neither has a name.
    std::optional<std::string> localizedName() const override;

private:
    SystemHostName kernel_;
    std::unique_ptr<sdbus::IProxy> hostnamed_;
    std::string prettyName_;
};

} // namespace rede
