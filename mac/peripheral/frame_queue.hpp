#pragma once

#include "kit/platform/crypto.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// The one queue of frames for the phones: task-stream notifications and
// pairing indications leave in the order they were queued, as fast as the
// stack accepts them; a refused head waits for the stack's ready callback.
class FrameQueue {
public:
    // One notification or indication the stack has not accepted yet.
    struct Frame {
        crypto::Bytes data;
        std::string characteristic; // UUID: task stream or pairing
        Central central;
    };

    // The manager arrives after the parts that queue frames were built.
    void setManager(PeripheralManager& manager) { manager_ = &manager; }
    // While paused frames are kept but not handed to the stack.
    void setPaused(bool paused) { paused_ = paused; }

    // Queues the frames behind any waiting ones and drains.
    void send(std::vector<crypto::Bytes> frames, std::string_view characteristic, const Central& central);
    // Drains as far as the stack allows.
    void flush();
    // Drops the frames for one characteristic, of every central or of one.
    void drop(std::string_view characteristic, const std::optional<std::string>& centralIdentifier);
    void clear() { frames_.clear(); }
    std::size_t size() const { return frames_.size(); }

private:
    std::deque<Frame> frames_;
    PeripheralManager* manager_ = nullptr;
    bool paused_ = false;
};

} // namespace rede
