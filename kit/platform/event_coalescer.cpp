/*
 * Collects changed paths in pending_, merged through pendingIndex_, and releases them as one batch
 * when no window is running. The index holds positions in the vector, so both are emptied
 * together.
 */
#include "kit/platform/event_coalescer.hpp"

#include <utility>

namespace rede {

std::vector<FileSystemEvent> EventCoalescer::add(std::vector<FileSystemEvent> events, double now) {
    for (auto& event : events) {
        const auto [at, inserted] = pendingIndex_.try_emplace(event.path, pending_.size());
        if (inserted) {
            pending_.push_back(std::move(event));
        } else {
            pending_[at->second].mustScanSubdirectories |= event.mustScanSubdirectories;
        }
    }
    if (pending_.empty()) return {};
    if (windowEnd_ && now < *windowEnd_) return {};
    // With latency 2, an event at 10 leaves at once and opens a window to 12; one at 11 waits for
    // the first add or expire at 12 or later.
    windowEnd_ = now + latency_;
    return take();
}

std::vector<FileSystemEvent> EventCoalescer::expire(double now) {
    if (!windowEnd_ || now < *windowEnd_) return {};
    if (pending_.empty()) {
        windowEnd_.reset();
        return {};
    }
    windowEnd_ = now + latency_;
    return take();
}

void EventCoalescer::reset() {
    windowEnd_.reset();
    pending_.clear();
    pendingIndex_.clear();
}

std::vector<FileSystemEvent> EventCoalescer::take() {
    pendingIndex_.clear();
    return std::exchange(pending_, {});
}

} // namespace rede
