/*
 * Keeps outgoing frames in order and hands them to the manager until one is refused.
 */
#include "mac/peripheral/frame_queue.hpp"

namespace rede {

void FrameQueue::send(std::vector<crypto::Bytes> frames, std::string_view characteristic, const Central& central) {
    for (crypto::Bytes& frame : frames)
        frames_.push_back(Frame{std::move(frame), std::string(characteristic), central});
    flush();
}

void FrameQueue::flush() {
    // Frames queued before setManager() simply wait here for a later flush.
    if (paused_ || !manager_) return;
    while (!frames_.empty()) {
        const Frame& head = frames_.front();
        // A refused frame is not popped, so the next flush retries it first and the order holds.
        if (!manager_->updateValue(head.data, head.characteristic, head.central)) return;
        frames_.pop_front();
    }
}

void FrameQueue::drop(std::string_view characteristic, const std::optional<std::string>& centralIdentifier) {
    std::erase_if(frames_, [&](const Frame& frame) {
        return frame.characteristic == characteristic &&
               (!centralIdentifier || frame.central.identifier == *centralIdentifier);
    });
}

} // namespace rede
