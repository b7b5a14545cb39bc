#pragma once

#include "kit/platform/thread_annotations.hpp"

#include <pthread.h>

namespace rede {

// A mutex that spins briefly before it sleeps: for locks held a few
// microseconds by many threads at once, where putting a waiter to sleep and
// waking it costs more than the wait. Lockable, for MutexLock.
class REDE_CAPABILITY("mutex") AdaptiveMutex {
public:
    AdaptiveMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() REDE_ACQUIRE() { pthread_mutex_lock(&mutex_); }
    bool try_lock() REDE_TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() REDE_RELEASE() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

} // namespace rede
