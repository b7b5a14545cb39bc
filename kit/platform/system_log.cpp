/*
 * Passes each line to syslog with its length, needing no terminator.
 */
#include "kit/platform/system_log.hpp"

#include <syslog.h>

namespace rede {

void SyslogSystemLog::write(std::string_view line) {
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

} // namespace rede
