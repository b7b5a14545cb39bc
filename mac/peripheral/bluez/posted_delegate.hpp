#pragma once

#include "kit/platform/main_queue.hpp"
#include "kit/platform/weak_ptr_factory.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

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
    // Asked at once: a question that changes nothing.
    bool serves(const Central& central) const { return delegate_.peripheralManagerServes(central); }

private:
    template <typename Call>
    void post(Call call) {
        mainQueue_.post([self = weakThis_.weak(), call = std::move(call)]() mutable {
            if (PostedDelegate* alive = self.get()) call(alive->delegate_);
        });
    }

    PeripheralManagerDelegate& delegate_;
    MainQueue& mainQueue_;
    WeakPtrFactory<PostedDelegate> weakThis_{this};
};

} // namespace rede
