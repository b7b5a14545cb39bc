#pragma once

#include <QLoggingCategory>

namespace rede {

// The conversation with bluetoothd, for a report from a real radio: its
// refusals and the adapter's loss as warnings, shown by default; the rest as
// debug lines, off unless switched on (QT_LOGGING_RULES="rede.bluez.debug=true").
// It names devices, characteristics, lengths and results, never the bytes of
// a value. The backend runs on Qt's loop, so it writes to Qt's logging
// directly, as the application's Diagnostics do.
Q_DECLARE_LOGGING_CATEGORY(bluezLog)

} // namespace rede
