#pragma once

#include <functional>
#include <memory>

namespace rede {

class WorkerPool;

// Work handed to a worker pool that its owner may still take back: whoever
// claims it first runs it, and finish() returns once it has run. For side
// work that can overlap the owner's own but must be done before the owner
// goes on; the owner never waits for a pool that is busy elsewhere.
class OfferedWork {
public:
    OfferedWork() = default; // nothing to do
    // `work` must not throw.
    OfferedWork(WorkerPool& pool, std::function<void()> work);
    ~OfferedWork() { finish(); }
    OfferedWork(OfferedWork&&) noexcept = default;
    OfferedWork& operator=(OfferedWork&& other) noexcept;
    OfferedWork(const OfferedWork&) = delete;
    OfferedWork& operator=(const OfferedWork&) = delete;

    // Runs the work here unless a worker has started it, else waits for it.
    void finish();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace rede
