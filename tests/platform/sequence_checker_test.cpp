/*
 * Checks the tokens and checkers that tell whether code runs on the sequence it belongs to, where
 * a sequence is a thread or a serial queue. A token names the current sequence, and a checker
 * compares the caller's with the one it is bound to. With REDE_SEQUENCE_CHECKED defined a wrong
 * caller is detected; without it the checkers answer true, so some expectations come in two forms.
 */
#include "kit/platform/main_thread_checker.hpp"
#include "kit/platform/sequence_checker.hpp"
#include "kit/platform/serial_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace rede {
namespace {

bool checkedOnAnotherThread(const SequenceChecker& checker) {
    bool valid = false;
    // The join makes the thread finish before valid is read, so the plain bool needs no lock.
    std::thread([&] { valid = checker.calledOnValidSequence(); }).join();
    return valid;
}

TEST(SequenceToken, NamesTheThreadOrTheQueueWhoseWorkRuns) {
    const SequenceToken here = SequenceToken::current();
    EXPECT_TRUE(here.valid());
    EXPECT_EQ(SequenceToken::current(), here);
    SequenceToken other;
    std::thread([&] { other = SequenceToken::current(); }).join();
    EXPECT_NE(other, here);

    SerialQueue queue("sequence-test");
    EXPECT_NE(queue.sequence(), here);
    EXPECT_EQ(queue.sync([] { return SequenceToken::current(); }), queue.sequence());
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
}

TEST(SequenceChecker, BindsAtItsFirstCheck) {
    const SequenceChecker checker; // made here, used elsewhere first
    // In checked builds asking has an effect even on a const checker: whoever asks first becomes
    // the owner.
    EXPECT_TRUE(checkedOnAnotherThread(checker));
#ifdef REDE_SEQUENCE_CHECKED
    EXPECT_FALSE(checker.calledOnValidSequence());
    EXPECT_FALSE(checkedOnAnotherThread(checker));
#else
    EXPECT_TRUE(checker.calledOnValidSequence());
#endif
}

TEST(SequenceChecker, AQueueIsOneSequenceAndDetachingRebinds) {
    SerialQueue queue("sequence-test");
    SequenceChecker checker(queue.sequence());
    EXPECT_TRUE(queue.sync([&] { return checker.calledOnValidSequence(); }));
#ifdef REDE_SEQUENCE_CHECKED
    EXPECT_FALSE(checker.calledOnValidSequence());
#endif
    checker.detach();
    // The first check after detach() binds to this thread, which is why the queue, valid before,
    // is refused below.
    EXPECT_TRUE(checker.calledOnValidSequence());
#ifdef REDE_SEQUENCE_CHECKED
    EXPECT_FALSE(queue.sync([&] { return checker.calledOnValidSequence(); }));
#endif
}

TEST(MainThreadChecker, BindsToTheThreadThatBuiltIt) {
    const MainThreadChecker checker;
    EXPECT_TRUE(checker.onOwningThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = checker.onOwningThread(); }).join();
#ifdef REDE_SEQUENCE_CHECKED
    EXPECT_FALSE(elsewhere);
#else
    EXPECT_TRUE(elsewhere);
#endif
}

#ifdef REDE_SEQUENCE_CHECKED
TEST(SequenceCheckerDeathTest, AssertsOffItsSequence) {
    const SequenceChecker checker;
    REDE_ASSERT_ON_SEQUENCE(checker);
    // EXPECT_DEATH runs its statement in a child process, so the abort does not end the test run.
    // The assertion above has already bound the checker to this thread, which makes the new thread
    // the wrong one.
    EXPECT_DEATH(std::thread([&] { REDE_ASSERT_ON_SEQUENCE(checker); }).join(), "called off its sequence");

    const MainThreadChecker mainThread;
    EXPECT_DEATH(std::thread([&] { REDE_ASSERT_MAIN_THREAD(mainThread); }).join(), "onOwningThread");
}
#endif

} // namespace
} // namespace rede
