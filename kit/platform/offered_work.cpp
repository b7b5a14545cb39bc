/*
 * Lets a pool worker and the owner race for one piece of work, with a flag under a lock deciding
 * who runs it. The loser either does nothing, if it is the worker, or waits for the finished flag,
 * if it is the owner. Both sides share the state, so the pool's closure may run long after the
 * owner has gone.
 */
#include "kit/platform/offered_work.hpp"

#include "kit/platform/mutex.hpp"
#include "kit/platform/worker_pool.hpp"

#include <condition_variable>

namespace rede {

struct OfferedWork::State {
    Mutex lock;
    std::condition_variable done;
    bool claimed REDE_GUARDED_BY(lock) = false;
    bool finished REDE_GUARDED_BY(lock) = false;
    std::function<void()> work; // the claimer's alone

    // True when the caller is the one to run the work.
    bool claim() {
        // Test and set happen under one lock, so exactly one caller ever gets true.
        MutexLock guard(lock);
        if (claimed) return false;
        claimed = true;
        return true;
    }

    void run() {
        work();
        // The captures are destroyed before `finished` is set, so nothing they refer to is still
        // in use once the owner goes on.
        work = nullptr;
        MutexLock guard(lock);
        finished = true;
        done.notify_all();
    }
};

OfferedWork::OfferedWork(WorkerPool& pool, std::function<void()> work) : state_(std::make_shared<State>()) {
    // Stored before the post, since a worker may start at once.
    state_->work = std::move(work);
    pool.post([state = state_] {
        if (state->claim()) state->run();
    });
}

OfferedWork& OfferedWork::operator=(OfferedWork&& other) noexcept {
    if (this != &other) {
        // The work held so far must be done before its state is replaced, just as on destruction.
        finish();
        state_ = std::move(other.state_);
    }
    return *this;
}

void OfferedWork::finish() {
    if (!state_) return;
    // Work still waiting in the pool runs on this thread; the worker that reaches the closure
    // later fails its claim and returns.
    if (state_->claim()) {
        state_->run();
    } else {
        MutexLock guard(state_->lock);
        while (!state_->finished) guard.wait(state_->done);
    }
    // A second finish(), or the destructor after one, finds no state and returns at once.
    state_.reset();
}

} // namespace rede
