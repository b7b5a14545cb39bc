#pragma once

#include <cassert>
#include <thread>

namespace rede {

// Catches, in debug builds, a main-thread-only object touched from another
// thread (a D-Bus or file-watcher callback that forgot to post). Binds to the
// thread that constructs it; release builds keep no state.
class MainThreadChecker {
public:
#ifndef NDEBUG
    MainThreadChecker() : owner_(std::this_thread::get_id()) {}
    bool onOwningThread() const { return std::this_thread::get_id() == owner_; }

private:
    std::thread::id owner_;
#else
    bool onOwningThread() const { return true; }
#endif
};

} // namespace rede

// Asserts that the caller runs on the thread that built `checker`.
#define REDE_ASSERT_MAIN_THREAD(checker) assert((checker).onOwningThread())
