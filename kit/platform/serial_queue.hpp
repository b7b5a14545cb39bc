#pragma once

#include "kit/platform/sequence_checker.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace rede {

// One thread running closures one at a time, in the order they were posted.
// The thread sleeps in poll(2) over an eventfd, the registered descriptors and
// the nearest timer; with no work and no timer it sleeps without a timeout.
//
// Destruction lets the closures already posted run, drops pending timers and
// watches, and joins the thread. When the last owner goes away on the queue
// itself, the thread is detached instead and finishes the posted work on its
// own, since a thread cannot join itself.
class SerialQueue {
    struct State;

public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    bool isCurrent() const;
    // The sequence the queue's work runs on, for a SequenceChecker bound to it.
    SequenceToken sequence() const;

    // Runs `work` on the queue later. An exception that escapes `work` (or a
    // timer's or watch's closure) ends the process through std::terminate:
    // nobody waits for the result, so there is no one to hand it to. Closures
    // posted here must catch what they can recover from.
    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for it; an exception it throws comes
    // back to the caller. Calling it from the queue itself aborts: the queue
    // would wait for itself for ever.
    template <class F>
    std::invoke_result_t<F&> sync(F&& work) {
        using R = std::invoke_result_t<F&>;
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            runAndWait([&] {
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<R> result;
            runAndWait([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure) std::rethrow_exception(failure);
            return std::move(*result);
        }
    }

    // A pending one-shot closure. cancel() made on the queue guarantees the
    // closure never runs; made elsewhere, it cannot stop one already started.
    class Timer {
    public:
        Timer() = default;
        void cancel();

    private:
        friend class SerialQueue;
        std::weak_ptr<State> state_;
        std::chrono::steady_clock::time_point deadline_{};
        std::uint64_t id_ = 0;
    };
    Timer after(double seconds, std::function<void()> work);

    // Calls `onReadable` on the queue while `fd` is readable (level-triggered:
    // the callback must drain it). Ending the watch off the queue waits until
    // a callback in progress has returned; afterwards none starts.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch();
        void reset();
        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class SerialQueue;
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Watch watchReadable(int fd, std::function<void()> onReadable);

private:
    void runAndWait(std::function<void()> work);

    std::shared_ptr<State> state_;
};

} // namespace rede
