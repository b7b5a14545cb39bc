#pragma once

#include "kit/platform/main_queue.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace rede {

// The backend's delegate, always called later from the main queue: never
// inside a call into the manager, and never once the manager is gone.
class PostedDelegate {
public:
    PostedDelegate(PeripheralManagerDelegate& delegate, MainQueue& mainQueue)
        : delegate_(delegate), mainQueue_(mainQueue) {}

    PostedDelegate(const PostedDelegate&) = delete;
    PostedDelegate& operator=(const PostedDelegate&) = delete;

    void didUpdateState(PeripheralState state);
    void didAddService(std::optional<std::string> failure);
    void didStartAdvertising(std::optional<std::string> failure);
    void didSubscribe(const Central& central, const std::string& characteristic);
    void didUnsubscribe(const Central& central, const std::string& characteristic);
    void didReceiveRead(ReadRequest request);
    void didReceiveWrite(WriteRequest request);
    void isReadyToUpdateSubscribers();
    void didDisconnect(const Central& central);

private:
    template <typename Work>
    void post(Work work) {
        mainQueue_.post([weak = std::weak_ptr<int>(alive_), work = std::move(work)]() mutable {
            if (weak.lock()) work();
        });
    }

    PeripheralManagerDelegate& delegate_;
    MainQueue& mainQueue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace rede
