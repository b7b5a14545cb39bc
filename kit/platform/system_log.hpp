#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Where the one diagnostic line goes.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(std::string_view line) = 0;
};

// syslog(3).
class SyslogSystemLog final : public SystemLog {
public:
    void write(std::string_view line) override;
};

// Keeps the lines for tests.
class CapturingSystemLog final : public SystemLog {
public:
    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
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

} // namespace rede
