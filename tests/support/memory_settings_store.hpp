/*
 * Keeps boolean settings in a map and tells an unset key, which reads as nullopt, from one stored
 * as false.
 */
#pragma once

#include "mac/peripheral/settings_store.hpp"

#include <map>
#include <string>

namespace rede::test {

// Settings held in memory; `writes` counts every set.
class MemorySettingsStore final : public SettingsStore {
public:
    std::optional<bool> boolValue(std::string_view key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setBool(std::string_view key, bool value) override {
        ++writes;
        values.insert_or_assign(std::string(key), value);
    }

    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, bool, std::less<>> values;
    int writes = 0;
};

} // namespace rede::test
