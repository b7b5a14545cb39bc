#include "kit/platform/offered_work.hpp"

#include "kit/platform/worker_pool.hpp"

#include <condition_variable>
#include <mutex>

namespace rede {

struct OfferedWork::State {
    std::mutex lock;
    std::condition_variable done;
    bool claimed = false;
    bool finished = false;
    std::function<void()> work;

    // True when the caller is the one to run the work.
    bool claim() {
        std::lock_guard guard(lock);
        if (claimed) return false;
        claimed = true;
        return true;
    }

    void run() {
        work();
        work = nullptr;
        std::lock_guard guard(lock);
        finished = true;
        done.notify_all();
    }
};

OfferedWork::OfferedWork(WorkerPool& pool, std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    pool.post([state = state_] {
        if (state->claim()) state->run();
    });
}

OfferedWork& OfferedWork::operator=(OfferedWork&& other) noexcept {
    if (this != &other) {
        finish();
        state_ = std::move(other.state_);
    }
    return *this;
}

void OfferedWork::finish() {
    if (!state_) return;
    if (state_->claim()) {
        state_->run();
    } else {
        std::unique_lock guard(state_->lock);
        state_->done.wait(guard, [&] { return state_->finished; });
    }
    state_.reset();
}

} // namespace rede
