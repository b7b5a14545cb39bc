/*
 * Holds system log lines in memory, appended under a lock, for a test to read back as a copy.
 */
#pragma once

#include "kit/platform/system_log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rede::test {

// Keeps the lines instead of writing them anywhere.
class CapturingSystemLog final : public SystemLog {
public:
    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        // Builds an owned string, since the view may end with the call.
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace rede::test
