/*
 * Decides when a log's checkpoint may be written and remembers the saves it put off. The owner
 * asks `admit`, writes, then reports through `saved`, which starts the next spacing and drops the
 * deferral. Refused paths wait in `due_` until `nextDue` and `takeDue` hand them back.
 */
#include "kit/logs/checkpoint_save_throttle.hpp"

#include <algorithm>

namespace rede {

CheckpointSaveThrottle::CheckpointSaveThrottle(const Clock& clock, double interval, double bytesPerSecond)
    : clock_(clock), interval_(interval), bytesPerSecond_(bytesPerSecond) {}

bool CheckpointSaveThrottle::admit(const std::string& path) {
    const double now = clock_.uptime();
    if (const auto last = written_.find(path); last != written_.end() && now - last->second.at < last->second.spacing) {
        // Repeated refusals keep one entry per path, due at the last save plus its spacing,
        // however often it is asked.
        due_.try_emplace(path, last->second.at + last->second.spacing);
        return false;
    }
    return true;
}

void CheckpointSaveThrottle::saved(const std::string& path, std::uint64_t bytes) {
    const double now = clock_.uptime();
    due_.erase(path);
    // At the defaults, 100,000 bytes give about 49 s, 0 bytes give 10 s and 1,000,000 bytes are
    // cut to 300 s. The inner max keeps the upper bound from falling below `interval_`, which
    // std::clamp requires.
    const double spacing =
        std::clamp(static_cast<double>(bytes) / bytesPerSecond_, interval_, std::max(interval_, longestInterval));
    written_.insert_or_assign(path, Written{now, spacing});
    if (now - sweptAt_ >= interval_) forgetPast(now);
}

std::optional<double> CheckpointSaveThrottle::nextDue() const {
    if (due_.empty()) return std::nullopt;
    return std::min_element(due_.begin(), due_.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->second;
}

std::vector<std::string> CheckpointSaveThrottle::takeDue() {
    const double now = clock_.uptime();
    std::vector<std::string> out;
    for (auto at = due_.begin(); at != due_.end();) {
        if (at->second > now) {
            ++at;
            continue;
        }
        out.push_back(at->first);
        at = due_.erase(at);
    }
    return out;
}

// Leaves `written_` alone, so `admit` can still refuse these paths until their spacing ends.
std::vector<std::string> CheckpointSaveThrottle::takeAll() {
    std::vector<std::string> out;
    for (auto& [path, due] : due_) out.push_back(path);
    due_.clear();
    return out;
}

void CheckpointSaveThrottle::clear() {
    written_.clear();
    due_.clear();
    sweptAt_ = 0;
}

// Logs saved longer ago than their spacing hold nothing back: once an
// interval, only the logs still held back stay.
void CheckpointSaveThrottle::forgetPast(double now) {
    std::erase_if(written_, [&](const auto& entry) {
        return now - entry.second.at >= entry.second.spacing && !due_.contains(entry.first);
    });
    sweptAt_ = now;
}

} // namespace rede
