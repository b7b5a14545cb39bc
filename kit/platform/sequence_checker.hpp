#pragma once

#include <atomic>
#include <cstdint>

// Debug builds check; optimized builds check only with REDE_CHECK_MAIN_THREAD,
// which the trees that run tests define for every target alike.
#if !defined(NDEBUG) || defined(REDE_CHECK_MAIN_THREAD)
#define REDE_SEQUENCE_CHECKED 1
#endif

namespace rede {

// Names where the caller runs: the serial queue whose work is running, else
// the thread. Tokens are never reused, not even after a thread ends.
class SequenceToken {
public:
    SequenceToken() = default; // no sequence
    static SequenceToken create();
    static SequenceToken current();

    bool valid() const { return value_ != 0; }
    std::uint64_t value() const { return value_; }
    friend bool operator==(SequenceToken, SequenceToken) = default;

private:
    explicit SequenceToken(std::uint64_t value) : value_(value) {}
    std::uint64_t value_ = 0;
};

// While alive, what runs on this thread runs on `token`'s sequence.
class ScopedSequence {
public:
    explicit ScopedSequence(SequenceToken token);
    ~ScopedSequence();
    ScopedSequence(const ScopedSequence&) = delete;
    ScopedSequence& operator=(const ScopedSequence&) = delete;

private:
    SequenceToken previous_;
};

// Catches an object that promises to be used on one sequence (a thread or a
// serial queue) being used from another. Unless given one, it binds to the
// sequence of its first check, so an object may be made on one sequence and
// handed to the one it lives on; detach() lets it bind afresh. Unchecked
// builds keep no state and always pass.
class SequenceChecker {
public:
#ifdef REDE_SEQUENCE_CHECKED
    SequenceChecker() = default;
    explicit SequenceChecker(SequenceToken bound) : owner_(bound.value()) {}
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;

    bool calledOnValidSequence() const {
        const std::uint64_t here = SequenceToken::current().value();
        std::uint64_t owner = owner_.load(std::memory_order_relaxed);
        if (owner == 0 && owner_.compare_exchange_strong(owner, here, std::memory_order_relaxed)) return true;
        return owner == here;
    }
    void detach() { owner_.store(0, std::memory_order_relaxed); }

private:
    mutable std::atomic<std::uint64_t> owner_{0};
#else
    SequenceChecker() = default;
    explicit SequenceChecker(SequenceToken) {}
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;
    bool calledOnValidSequence() const { return true; }
    void detach() {}
#endif
};

namespace detail {

[[noreturn]] void offSequence(const char* check, const char* file, int line);

} // namespace detail

} // namespace rede

// Aborts unless the caller runs on the sequence `checker` is bound to (or
// binds it, on its first check).
#ifdef REDE_SEQUENCE_CHECKED
#define REDE_ASSERT_ON_SEQUENCE(checker)                                                                               \
    ((checker).calledOnValidSequence()                                                                                 \
         ? void(0)                                                                                                     \
         : ::rede::detail::offSequence(#checker ".calledOnValidSequence()", __FILE__, __LINE__))
#else
#define REDE_ASSERT_ON_SEQUENCE(checker) ((void)0)
#endif
