#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <thread>

namespace rede::test {

// Open descriptors of this process.
inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

inline std::size_t listedThreads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

#if defined(__SANITIZE_THREAD__)
#define REDE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define REDE_THREAD_SANITIZER 1
#endif
#endif

// The threads of this process. ThreadSanitizer adds a thread of its own when
// the program first starts one, which would count as a thread left behind;
// the first count starts it, and waits for the thread that did to be gone.
inline std::size_t threadCount() {
#ifdef REDE_THREAD_SANITIZER
    static const bool sanitizerThreadStarted = [] {
        const std::size_t before = listedThreads();
        std::thread([] {}).join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (listedThreads() > before + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }();
    (void)sanitizerThreadStarted;
#endif
    return listedThreads();
}

// Polls for a condition that another thread or the kernel brings about, for
// at most `timeout`; the result says whether it came.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace rede::test
