#pragma once

#include <QLoggingCategory>

namespace rede {

// The controller's state changes: power states, subscriptions, sessions and
// status lines. Off unless switched on
// (QT_LOGGING_RULES="rede.peripheral.debug=true"); never keys, secrets,
// invitations or message contents.
Q_DECLARE_LOGGING_CATEGORY(peripheralLog)

} // namespace rede
