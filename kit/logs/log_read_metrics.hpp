#pragma once

#include <cstdint>

namespace rede {

// The read counters of one observer; never reset.
struct LogReadMetrics {
    std::uint64_t parsedBytes = 0;     // read from logs and fed to line buffers
    std::uint64_t validationBytes = 0; // read for checkpoint fingerprints
    std::int64_t cacheHits = 0;        // checkpoints restored and accepted

    friend bool operator==(const LogReadMetrics&, const LogReadMetrics&) = default;
};

} // namespace rede
