#pragma once

#include <atomic>
#include <memory>

namespace rede {

// Shared cancelled flag: copies handed to other threads see a cancel() made
// through any copy.
class CancellationToken {
public:
    void cancel() const noexcept { flag_->store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return flag_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace rede
