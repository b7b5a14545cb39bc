#pragma once

#include "kit/platform/diagnostics.hpp"

namespace rede {

// The controller's state changes: power states, subscriptions, sessions and
// status lines, as debug lines (QT_LOGGING_RULES="rede.peripheral.debug=true"
// in the application); never keys, secrets, invitations or message contents.
inline constexpr DiagnosticCategory peripheralLog{"rede.peripheral"};

} // namespace rede
