#pragma once

#include <optional>
#include <string_view>

namespace rede {

// The application's few lasting user settings (Bool values by key). The app
// backs it with QSettings; tests hold it in memory. Main thread only.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // None when the key was never set.
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    virtual void setBool(std::string_view key, bool value) = 0;
};

} // namespace rede
