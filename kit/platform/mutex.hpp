#pragma once

#include "kit/platform/thread_annotations.hpp"

#include <condition_variable>
#include <mutex>
#include <type_traits>

namespace rede {

// std::mutex as a capability the thread-safety analysis knows: members
// marked REDE_GUARDED_BY(mutex) are touched only while it is held.
class REDE_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() REDE_ACQUIRE() { mutex_.lock(); }
    bool try_lock() REDE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void unlock() REDE_RELEASE() { mutex_.unlock(); }

private:
    template <class Lockable>
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex (or another annotated lockable) for its scope; it may let go
// and take it again, and wait on a condition variable, which holds it again
// on return.
template <class Lockable>
class REDE_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Lockable& mutex) REDE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() REDE_RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() REDE_RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() REDE_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

    // Sleeps until notified (or woken spuriously): callers loop over their
    // condition, which the analysis can then check.
    void wait(std::condition_variable& condition) requires std::is_same_v<Lockable, Mutex> {
        std::unique_lock native(mutex_.mutex_, std::adopt_lock);
        condition.wait(native);
        native.release();
    }

private:
    Lockable& mutex_;
    bool held_ = true;
};

} // namespace rede
