#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

// Debug builds check; optimized builds check only with REDE_CHECK_MAIN_THREAD,
// which the trees that run tests define for every target alike.
#if !defined(NDEBUG) || defined(REDE_CHECK_MAIN_THREAD)
#define REDE_MAIN_THREAD_CHECKED 1
#endif

namespace rede {

// Catches a main-thread-only object touched from another thread (a D-Bus or
// file-watcher callback that forgot to post). Binds to the thread that
// constructs it; unchecked builds keep no state.
class MainThreadChecker {
public:
#ifdef REDE_MAIN_THREAD_CHECKED
    MainThreadChecker() : owner_(std::this_thread::get_id()) {}
    bool onOwningThread() const { return std::this_thread::get_id() == owner_; }

private:
    std::thread::id owner_;
#else
    bool onOwningThread() const { return true; }
#endif
};

namespace detail {

[[noreturn]] inline void offMainThread(const char* check, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s failed: called off the main thread\n", file, line, check);
    std::abort();
}

} // namespace detail

} // namespace rede

// Aborts unless the caller runs on the thread that built `checker`.
#ifdef REDE_MAIN_THREAD_CHECKED
#define REDE_ASSERT_MAIN_THREAD(checker)                                                                               \
    ((checker).onOwningThread() ? void(0)                                                                              \
                                : ::rede::detail::offMainThread(#checker ".onOwningThread()", __FILE__, __LINE__))
#else
#define REDE_ASSERT_MAIN_THREAD(checker) ((void)0)
#endif
