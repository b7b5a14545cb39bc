/*
 * Defines the logging category, with warnings as its default threshold.
 */
#include "mac/peripheral/bluez/bluez_log.hpp"

namespace rede {

Q_LOGGING_CATEGORY(bluezLog, "rede.bluez", QtWarningMsg)

} // namespace rede
