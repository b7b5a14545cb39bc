/*
 * Holds back updates and remembers that one was refused. An indication occupies a single slot
 * until it is settled, its device leaves, clear() is called or the timer fires, while
 * notifications depend only on pending bus output. Each of these endings, like drained output,
 * leads to becameReady(), which calls onReady only after a refusal.
 */
#include "mac/peripheral/bluez/update_pacer.hpp"

#include <utility>

namespace rede {

UpdatePacer::UpdatePacer(std::chrono::milliseconds indicationTimeout, std::function<bool()> outputPending,
                         std::function<void()> onReady)
    : indicationTimeout_(indicationTimeout), outputPending_(std::move(outputPending)), onReady_(std::move(onReady)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        inFlight_.reset();
        becameReady();
    });
}

bool UpdatePacer::mayUpdate(bool indication) {
    if (indication ? inFlight_.has_value() : outputPending_()) {
        refused_ = true;
        return false;
    }
    return true;
}

void UpdatePacer::indicated(const std::string& characteristic, const std::string& device) {
    inFlight_ = InFlight{characteristic, device};
    timer_.start(indicationTimeout_);
}

void UpdatePacer::settled(const std::string& characteristic) {
    if (inFlight_ && inFlight_->characteristic == characteristic) endInFlight();
}

void UpdatePacer::centralGone(const std::string& device) {
    if (inFlight_ && inFlight_->device == device) endInFlight();
}

void UpdatePacer::clear() {
    if (inFlight_) endInFlight();
}

void UpdatePacer::endInFlight() {
    inFlight_.reset();
    timer_.stop();
    becameReady();
}

void UpdatePacer::becameReady() {
    if (!refused_) return;
    // Reset before the callback, which may try an update at once; clearing it afterwards would
    // lose a new refusal.
    refused_ = false;
    onReady_();
}

} // namespace rede
