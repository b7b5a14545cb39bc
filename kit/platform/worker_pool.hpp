#pragma once

#include "kit/platform/mutex.hpp"
#include "kit/platform/thread_annotations.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <thread>
#include <vector>

namespace rede {

// A fixed number of threads running posted closures, heaviest first (in the
// order posted among equals), for work that may run side by side: parsing
// whole logs, where starting the longest first keeps it from finishing last. Threads start on the
// first post and sleep on a condition variable while there is no work, so an
// idle pool never wakes. Destruction drops closures not yet started and joins
// the threads after the ones running have returned.
class WorkerPool {
public:
    // The size for this machine: every core but one, which stays with the
    // desktop, and no more than `cap`; at least one.
    static std::size_t sizeFor(unsigned hardwareThreads, std::size_t cap = 8);
    static std::size_t defaultSize();

    explicit WorkerPool(std::size_t threads = defaultSize());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return size_; }
    // Called on a worker each time it runs out of work, before it sleeps:
    // the place to give back what the work left in thread-local caches. Set
    // before the first post.
    void setOnIdle(std::function<void()> onIdle);
    // Runs `work` on one of the pool's threads; it must not throw.
    void post(std::function<void()> work, std::uint64_t weight = 0);
    struct Job {
        std::function<void()> work;
        std::uint64_t weight = 0;
    };
    // Posts all of `jobs` under one taking of the pool's lock: a folder's
    // logs handed over one by one would each contend with the threads
    // taking work.
    void post(std::vector<Job> jobs);

private:
    void run();
    void startThreads() REDE_REQUIRES(lock_);

    const std::size_t size_;
    // Read by the workers unlocked: written only before they start.
    std::function<void()> onIdle_;
    Mutex lock_;
    std::condition_variable ready_;
    struct Item {
        std::uint64_t weight;
        std::uint64_t order;
        std::function<void()> work;
    };
    struct Lighter {
        bool operator()(const Item& a, const Item& b) const {
            return a.weight != b.weight ? a.weight < b.weight : a.order > b.order;
        }
    };
    std::priority_queue<Item, std::vector<Item>, Lighter> work_ REDE_GUARDED_BY(lock_);
    std::uint64_t posted_ REDE_GUARDED_BY(lock_) = 0;
    bool closing_ REDE_GUARDED_BY(lock_) = false;
    std::vector<std::thread> threads_ REDE_GUARDED_BY(lock_); // started on the first post
};

} // namespace rede
