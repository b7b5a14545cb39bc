#pragma once

#include <optional>
#include <string>

namespace rede {

// The computer's name as the user knows it, shown to the phone in pairing
// and in snapshots. None when the system has none.
class HostName {
public:
    virtual ~HostName() = default;
    virtual std::optional<std::string> localizedName() const = 0;

    // localizedName(), or "Mac" when there is none.
    std::string nameOrDefault() const {
        auto name = localizedName();
        return name && !name->empty() ? *name : std::string("Mac");
    }
};

// gethostname(): none when it fails or is empty.
class SystemHostName final : public HostName {
public:
    std::optional<std::string> localizedName() const override;
};

} // namespace rede
