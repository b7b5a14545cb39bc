/*
 * Gives each thread and each serial queue a number to compare. The current token is the running
 * queue's if a ScopedSequence is alive on this thread, else one the thread receives on first
 * asking. Both are thread-local, so only the counter behind new tokens is shared.
 */
#include "kit/platform/sequence_checker.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace rede {

namespace {

std::atomic<std::uint64_t> lastToken{0};
thread_local SequenceToken threadSequence;
thread_local SequenceToken runningSequence;

} // namespace

// The first token is 1, as 0 means no sequence. Relaxed order is enough because only uniqueness
// matters.
SequenceToken SequenceToken::create() { return SequenceToken(lastToken.fetch_add(1, std::memory_order_relaxed) + 1); }

SequenceToken SequenceToken::current() {
    if (runningSequence.valid()) return runningSequence;
    if (!threadSequence.valid()) threadSequence = create();
    return threadSequence;
}

// Keeps the token it replaces, so scopes may nest; they must end in reverse order, on the thread
// that opened them.
ScopedSequence::ScopedSequence(SequenceToken token) : previous_(std::exchange(runningSequence, token)) {}

ScopedSequence::~ScopedSequence() { runningSequence = previous_; }

namespace detail {

void offSequence(const char* check, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s failed: called off its sequence\n", file, line, check);
    std::abort();
}

} // namespace detail

} // namespace rede
