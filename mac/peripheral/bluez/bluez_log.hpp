#pragma once

#include <QLoggingCategory>

namespace rede {

// The conversation with bluetoothd, for a report from a real radio. Off
// unless switched on (QT_LOGGING_RULES="rede.bluez.debug=true"). It names
// devices, characteristics, lengths and results, never the bytes of a value.
Q_DECLARE_LOGGING_CATEGORY(bluezLog)

} // namespace rede
