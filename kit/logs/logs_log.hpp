#pragma once

#include "kit/platform/diagnostics.hpp"

namespace rede {

// Log ingestion: folders that cannot be watched, checkpoints that cannot be
// kept or no longer fit the parser. Paths only, never a line of a log.
inline constexpr DiagnosticCategory logsLog{"rede.logs"};

} // namespace rede
