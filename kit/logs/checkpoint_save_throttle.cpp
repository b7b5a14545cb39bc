#include "kit/logs/checkpoint_save_throttle.hpp"

#include <algorithm>

namespace rede {

CheckpointSaveThrottle::CheckpointSaveThrottle(const Clock& clock, double interval)
    : clock_(clock), interval_(interval) {}

bool CheckpointSaveThrottle::admit(const std::string& path) {
    const double now = clock_.uptime();
    if (const auto last = written_.find(path); last != written_.end() && now - last->second < interval_) {
        due_.try_emplace(path, last->second + interval_);
        return false;
    }
    return true;
}

void CheckpointSaveThrottle::saved(const std::string& path) {
    const double now = clock_.uptime();
    due_.erase(path);
    written_.insert_or_assign(path, now);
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

// Logs saved longer ago than the interval hold nothing back: once an
// interval, only the logs written in the last one stay.
void CheckpointSaveThrottle::forgetPast(double now) {
    std::erase_if(written_,
                  [&](const auto& entry) { return now - entry.second >= interval_ && !due_.contains(entry.first); });
    sweptAt_ = now;
}

} // namespace rede
