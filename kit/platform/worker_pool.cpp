#include "kit/platform/worker_pool.hpp"

#include <pthread.h>

#include "kit/platform/sequence_checker.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rede {

std::size_t WorkerPool::sizeFor(unsigned hardwareThreads, std::size_t cap) {
    const std::size_t spare = hardwareThreads > 1 ? hardwareThreads - 1 : 1;
    return std::clamp<std::size_t>(spare, 1, std::max<std::size_t>(cap, 1));
}

std::size_t WorkerPool::defaultSize() { return sizeFor(std::thread::hardware_concurrency()); }

WorkerPool::WorkerPool(std::size_t threads) : size_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> threads;
    {
        MutexLock guard(lock_);
        closing_ = true;
        work_ = {};
        // No post can start more once closing: the threads are joined unlocked.
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& thread : threads) thread.join();
}

void WorkerPool::setOnIdle(std::function<void()> onIdle) {
#ifdef REDE_SEQUENCE_CHECKED
    bool started;
    {
        MutexLock guard(lock_);
        started = !threads_.empty();
    }
    if (started) {
        std::fprintf(stderr, "WorkerPool::setOnIdle called after the first post: its workers read it unlocked\n");
        std::abort();
    }
#endif
    onIdle_ = std::move(onIdle);
}

void WorkerPool::post(std::function<void()> work, std::uint64_t weight) {
    {
        MutexLock guard(lock_);
        if (closing_) return;
        work_.push(Item{weight, posted_++, std::move(work)});
        startThreads();
    }
    ready_.notify_one();
}

void WorkerPool::post(std::vector<Job> jobs) {
    if (jobs.empty()) return;
    {
        MutexLock guard(lock_);
        if (closing_) return;
        for (auto& job : jobs) work_.push(Item{job.weight, posted_++, std::move(job.work)});
        startThreads();
    }
    if (jobs.size() >= size_) {
        ready_.notify_all();
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i) ready_.notify_one();
    }
}

void WorkerPool::startThreads() {
    if (!threads_.empty()) return;
    threads_.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { run(); });
}

void WorkerPool::run() {
    // Named, so that a look at the process's threads tells the pool's apart
    // from the queue that happened to start them.
    pthread_setname_np(pthread_self(), "rede-workers");
    MutexLock guard(lock_);
    for (;;) {
        if (!closing_ && work_.empty() && onIdle_) {
            guard.unlock();
            onIdle_();
            guard.lock();
        }
        while (!closing_ && work_.empty()) guard.wait(ready_);
        if (closing_) return;
        // top() is const; the item leaves the queue right after.
        auto work = std::move(const_cast<Item&>(work_.top()).work);
        work_.pop();
        guard.unlock();
        work();
        work = nullptr; // captured state goes before the lock is taken again
        guard.lock();
    }
}

} // namespace rede
