#pragma once

#include "kit/platform/clock.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rede {

// Spaces the checkpoint saves of each log. A checkpoint holds the parser's
// whole state, so saving one after every read of a log that grows line by
// line writes megabytes a minute for a cache; an older one serves a restart
// as well, which reads on from it. Each log's saves are spaced by at least
// `interval` seconds, and by as long as its last checkpoint takes at
// `bytesPerSecond`, up to `longestInterval`: a session of a thousand tasks
// is saved every few minutes while it grows. A save asked for sooner is
// deferred, and the owner writes it once it is due, or at once when it stops.
class CheckpointSaveThrottle {
public:
    static constexpr double defaultInterval = 10.0;
    static constexpr double defaultBytesPerSecond = 2048;
    static constexpr double longestInterval = 300.0;

    // `clock` must outlive the throttle.
    explicit CheckpointSaveThrottle(const Clock& clock, double interval = defaultInterval,
                                    double bytesPerSecond = defaultBytesPerSecond);

    // Whether the checkpoint of `path` may be written now; when not, it is
    // remembered as due when its spacing ends.
    bool admit(const std::string& path);
    // The checkpoint of `path`, of `bytes` (0 when not known), was written now.
    void saved(const std::string& path, std::uint64_t bytes = 0);
    // When the earliest deferred save is due, in uptime seconds.
    std::optional<double> nextDue() const;
    // The deferred saves due by now, or all of them, no longer remembered.
    std::vector<std::string> takeDue();
    std::vector<std::string> takeAll();
    void clear();

    std::size_t deferred() const { return due_.size(); }
    // Logs whose last save is remembered.
    std::size_t remembered() const { return written_.size(); }

private:
    struct Written {
        double at = 0;
        double spacing = 0;
    };
    void forgetPast(double now);

    const Clock& clock_;
    double interval_;
    double bytesPerSecond_;
    // When each log's checkpoint was last written, while that still holds
    // back the next one.
    std::unordered_map<std::string, Written> written_;
    double sweptAt_ = 0;
    std::unordered_map<std::string, double> due_;
};

} // namespace rede
