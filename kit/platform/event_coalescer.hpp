#pragma once

#include "kit/platform/file_system_event.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rede {

// Leading-edge batching of file-system events. After a quiet spell the first
// events go out at once and open a window of `latency` seconds; what arrives
// inside it goes out together when it ends, which opens the next window. A
// window that ends with nothing collected makes the stream quiet again.
// Times are seconds on any monotonic clock.
class EventCoalescer {
public:
    explicit EventCoalescer(double latency) : latency_(latency) {}

    // Events seen at `now`; returns what is due at once, else nothing.
    std::vector<FileSystemEvent> add(std::vector<FileSystemEvent> events, double now);
    // End of the open window; none while quiet.
    std::optional<double> deadline() const { return windowEnd_; }
    // Returns the window's batch once `now` has reached its end.
    std::vector<FileSystemEvent> expire(double now);
    void reset();

private:
    std::vector<FileSystemEvent> take();

    double latency_;
    std::optional<double> windowEnd_;
    // A path waiting twice goes out once, at its first place.
    std::vector<FileSystemEvent> pending_;
    std::unordered_map<std::string, std::size_t> pendingIndex_;
};

} // namespace rede
