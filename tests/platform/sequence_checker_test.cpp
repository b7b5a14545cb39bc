#include "kit/platform/main_thread_checker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace rede {
namespace {

TEST(MainThreadChecker, BindsToTheThreadThatBuiltIt) {
    const MainThreadChecker checker;
    EXPECT_TRUE(checker.onOwningThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = checker.onOwningThread(); }).join();
#ifdef REDE_MAIN_THREAD_CHECKED
    EXPECT_FALSE(elsewhere);
#else
    EXPECT_TRUE(elsewhere);
#endif
}

#ifdef REDE_MAIN_THREAD_CHECKED
TEST(MainThreadCheckerDeathTest, AssertsOffItsThread) {
    const MainThreadChecker checker;
    EXPECT_DEATH(std::thread([&] { REDE_ASSERT_MAIN_THREAD(checker); }).join(), "onOwningThread");
}
#endif

} // namespace
} // namespace rede
