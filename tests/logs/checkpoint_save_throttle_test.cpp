#include "kit/logs/checkpoint_save_throttle.hpp"

#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace rede {
namespace {

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Asks, and writes when it may, as a reader does.
bool save(CheckpointSaveThrottle& throttle, const std::string& path) {
    if (!throttle.admit(path)) return false;
    throttle.saved(path);
    return true;
}

TEST(CheckpointSaveThrottle, HoldsBackASaveWithinTheIntervalOfTheLogsLast) {
    test::ManualClock clock;
    CheckpointSaveThrottle throttle(clock, 10);
    EXPECT_TRUE(save(throttle, "/a"));
    EXPECT_TRUE(save(throttle, "/b")); // each log on its own
    clock.advance(4);
    EXPECT_FALSE(save(throttle, "/a"));
    EXPECT_FALSE(save(throttle, "/a"));
    EXPECT_EQ(throttle.deferred(), 1u);
    EXPECT_EQ(throttle.nextDue(), clock.uptime() + 6);
    EXPECT_TRUE(throttle.takeDue().empty());

    clock.advance(6);
    EXPECT_EQ(throttle.takeDue(), std::vector<std::string>{"/a"});
    EXPECT_FALSE(throttle.nextDue());
    // Not written when it was taken (the log had changed): the next read may.
    EXPECT_TRUE(save(throttle, "/a"));
    clock.advance(5);
    EXPECT_FALSE(save(throttle, "/a"));
    EXPECT_TRUE(save(throttle, "/b"));
    // Written by a read meanwhile: nothing is due any more.
    clock.advance(5);
    EXPECT_TRUE(save(throttle, "/a"));
    EXPECT_EQ(throttle.deferred(), 0u);
    EXPECT_TRUE(throttle.takeAll().empty());
}

// A large checkpoint is written no faster than the byte rate allows, so a
// session of a thousand tasks taking a line a second is not saved whole
// every few seconds; the spacing stays within its floor and ceiling.
TEST(CheckpointSaveThrottle, SpacesALargeCheckpointByItsSize) {
    struct Case {
        std::uint64_t bytes;
        double spacing;
    };
    for (const Case c : {Case{0, 10}, Case{8'000, 10}, Case{100'000, 50}, Case{300'000, 150}, Case{5'000'000, 300}}) {
        SCOPED_TRACE(c.bytes);
        test::ManualClock clock;
        CheckpointSaveThrottle throttle(clock, 10, 2000);
        ASSERT_TRUE(throttle.admit("/a"));
        throttle.saved("/a", c.bytes);
        clock.advance(c.spacing - 1);
        EXPECT_FALSE(throttle.admit("/a"));
        EXPECT_EQ(throttle.nextDue(), clock.uptime() + 1);
        clock.advance(1);
        EXPECT_EQ(throttle.takeDue(), std::vector<std::string>{"/a"});
        EXPECT_TRUE(throttle.admit("/a"));
    }
}

TEST(CheckpointSaveThrottle, StoppingTakesEverySaveHeldBack) {
    test::ManualClock clock;
    CheckpointSaveThrottle throttle(clock, 10);
    for (const char* path : {"/a", "/b", "/c"}) EXPECT_TRUE(save(throttle, path));
    clock.advance(1);
    EXPECT_FALSE(save(throttle, "/a"));
    EXPECT_FALSE(save(throttle, "/c"));
    EXPECT_EQ(sorted(throttle.takeAll()), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_TRUE(throttle.takeAll().empty());
    throttle.clear();
    EXPECT_TRUE(save(throttle, "/a"));
}

TEST(CheckpointSaveThrottle, RemembersOnlyTheLogsItMayStillHoldBack) {
    test::ManualClock clock;
    CheckpointSaveThrottle throttle(clock, 10);
    // Thousands of logs saved once each, a second apart, and one held back all along.
    EXPECT_TRUE(save(throttle, "/kept"));
    EXPECT_FALSE(save(throttle, "/kept"));
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(save(throttle, "/log" + std::to_string(i)));
        clock.advance(1);
    }
    EXPECT_LE(throttle.remembered(), 22u);
    EXPECT_EQ(throttle.takeDue(), std::vector<std::string>{"/kept"});
    EXPECT_FALSE(save(throttle, "/log99"));
}

} // namespace
} // namespace rede
