/*
 * Tests how a task's elapsed time keeps running between two messages. Recording a task stores a
 * sample that pairs its elapsed time at the message with a local clock reading, and a later query
 * that ticks adds the local seconds passed since then. A query that doesn't tick gets the frozen
 * value if there is one, else the task's own elapsed time. Order matters: freezing uses the sample
 * recorded before it, and a new record drops the frozen value.
 */
#include "kit/presentation/task_elapsed_clock.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rede {
namespace {

using testing::makeTask;

constexpr std::int64_t messageTime = 1'714'557'600;
constexpr std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max();

RedeTask task(const char* status, std::int64_t elapsed, double updatedUnix) {
    RedeTask t = makeTask("codex:00000001", status, updatedUnix);
    t.elapsedS = elapsed;
    return t;
}

TEST(TaskElapsedClock, LiveTaskRunsOnFromTheMessage) {
    TaskElapsedClock clock;
    const RedeTask running = task("running", 100, messageTime - 30);
    // The message is 30 s later than the task's update, so the sample taken at local time 1000 is
    // 100 + 30 = 130.
    clock.record(running, messageTime, 1000);
    EXPECT_EQ(clock.elapsed(running, true, 1000), 130);
    // Only whole local seconds count: 10.9 s after the sample gives 130 + 10.
    EXPECT_EQ(clock.elapsed(running, true, 1010.9), 140);
    EXPECT_EQ(clock.elapsed(running, true, 990), 130); // never less than the sample
    EXPECT_EQ(clock.elapsed(running, false, 1010), 100);

    clock.freeze(std::vector<RedeTask>{running}, 1010);
    // Frozen at 1010 as 130 + 10, and the later local time no longer matters.
    EXPECT_EQ(clock.elapsed(running, false, 5000), 140);
    EXPECT_EQ(clock.elapsed(running, true, 1020), 150); // the sample is kept

    clock.record(running, messageTime, 2000);
    EXPECT_FALSE(clock.frozen().contains(running.id));
    EXPECT_EQ(clock.elapsed(running, false, 2000), 100);
}

TEST(TaskElapsedClock, Samples) {
    struct Case {
        const char* what;
        RedeTask task;
        std::int64_t recorded;
    };
    const std::vector<Case> cases{
        {"waiting counts as live", task("waiting_input", 10, messageTime - 5), 15},
        {"update after the message (clock skew)", task("running", 100, messageTime + 30), 100},
        {"less than a second apart", task("running", 100, messageTime - 0.9), 100},
        {"a finished task keeps its elapsed time", task("done", 100, messageTime - 30), 100},
    };
    for (const Case& c : cases) {
        TaskElapsedClock clock;
        clock.record(c.task, messageTime, 50);
        EXPECT_EQ(clock.samples().at(c.task.id), (TaskElapsedClock::Sample{50, c.recorded})) << c.what;
    }
}

TEST(TaskElapsedClock, FinishedAndUnrecordedTasks) {
    TaskElapsedClock clock;
    const RedeTask running = task("running", 100, messageTime - 30);
    clock.record(running, messageTime, 1000);
    clock.freeze(std::vector<RedeTask>{running}, 1050);

    RedeTask done = running;
    done.status = "done";
    // The frozen value is 180 by now (130 + 50), but a finished status ignores both it and the
    // sample.
    EXPECT_EQ(clock.elapsed(done, true, 5000), 100);
    EXPECT_EQ(clock.elapsed(done, false, 5000), 100);

    RedeTask other = task("running", 7, messageTime);
    other.id = "codex:00000002";
    EXPECT_EQ(clock.elapsed(other, true, 5000), 7);
    clock.freeze(std::vector<RedeTask>{other}, 5000); // no sample: its own elapsed time
    EXPECT_EQ(clock.frozen().at(other.id), 7);

    // Without a sample a frozen value outlives later freezes, ticking or not.
    RedeTask otherLater = other;
    otherLater.elapsedS = 1;
    clock.freeze(std::vector<RedeTask>{otherLater}, 6000);
    EXPECT_EQ(clock.frozen().at(other.id), 7);
    EXPECT_EQ(clock.elapsed(otherLater, true, 6000), 7);

    // The argument lists the ids to keep. The other task had a frozen value but no sample, so only
    // the frozen map shrinks.
    clock.retain({running.id});
    EXPECT_EQ(clock.samples().size(), 1u);
    EXPECT_EQ(clock.frozen().size(), 1u);
    EXPECT_FALSE(clock.frozen().contains(other.id));

    clock.retain({});
    EXPECT_TRUE(clock.samples().empty());
    EXPECT_TRUE(clock.frozen().empty());
}

TEST(TaskElapsedClock, HugeValuesSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TaskElapsedClock clock;
    // Just 10 s of room are left below the maximum while the gap to the update is enormous, so
    // plain integer addition would overflow.
    RedeTask running = task("running", maxSeconds - 10, -1e300);
    clock.record(running, std::numeric_limits<std::int64_t>::max(), 0);
    EXPECT_EQ(clock.samples().at(running.id).elapsed, maxSeconds);
    EXPECT_EQ(clock.elapsed(running, true, 1e300), maxSeconds);
    EXPECT_EQ(clock.elapsed(running, true, nan), maxSeconds);

    RedeTask modest = task("running", 5, messageTime);
    modest.id = "codex:00000002";
    clock.record(modest, messageTime, 0);
    EXPECT_EQ(clock.elapsed(modest, true, std::numeric_limits<double>::infinity()), maxSeconds);
    // A NaN or far earlier local time adds nothing, while infinity above runs up to the maximum.
    EXPECT_EQ(clock.elapsed(modest, true, nan), 5);
    EXPECT_EQ(clock.elapsed(modest, true, -1e300), 5);
}

} // namespace
} // namespace rede
