#pragma once

#include <string_view>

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

} // namespace rede
