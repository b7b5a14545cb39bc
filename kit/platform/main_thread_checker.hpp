#pragma once

#include "kit/platform/sequence_checker.hpp"

#include <cstdio>
#include <cstdlib>

namespace rede {

// Catches a main-thread-only object touched from another thread (a D-Bus or
// file-watcher callback that forgot to post): a sequence checker bound to
// the thread, or serial queue, that constructs it.
class MainThreadChecker {
public:
#ifdef REDE_SEQUENCE_CHECKED
    MainThreadChecker() : sequence_(SequenceToken::current()) {}
#endif
    bool onOwningThread() const { return sequence_.calledOnValidSequence(); }

private:
    SequenceChecker sequence_;
};

namespace detail {

[[noreturn]] inline void offMainThread(const char* check, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s failed: called off the main thread\n", file, line, check);
    std::abort();
}

} // namespace detail

} // namespace rede

// Aborts unless the caller runs on the thread that built `checker`.
#ifdef REDE_SEQUENCE_CHECKED
#define REDE_ASSERT_MAIN_THREAD(checker)                                                                               \
    ((checker).onOwningThread() ? void(0)                                                                              \
                                : ::rede::detail::offMainThread(#checker ".onOwningThread()", __FILE__, __LINE__))
#else
#define REDE_ASSERT_MAIN_THREAD(checker) ((void)0)
#endif
