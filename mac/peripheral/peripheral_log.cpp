/*
 * Defines the Qt category, with debug lines off by default.
 */
#include "mac/peripheral/peripheral_log.hpp"

namespace rede {

Q_LOGGING_CATEGORY(peripheralLog, "rede.peripheral", QtInfoMsg)

} // namespace rede
