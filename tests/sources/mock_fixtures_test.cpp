/*
 * Pins the built-in mock data: the live list computed from a tick number, the 17-row history and
 * the fixed list of eight. All of them are derived from the time passed in, so equal arguments
 * allow exact comparisons. The other mock tests depend on these counts, ids and the 16-tick cycle.
 */
#include "mac/sources/mock_fixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace rede {
namespace {

const Date now{800'000'000};

// Ticks 0 to 11 run and 12 to 15 are done; the task number is tick / 16 + 1, so tick 16 starts
// number 2.
TEST(MockFixtures, LiveAnimatesTwelveStepsThenStaysDoneForFourTicks) {
    const std::string firstID = RedeTask::hashedID(Agent::codex, "mock", 1);
    for (std::int64_t tick = 0; tick < 16; ++tick) {
        const auto live = MockFixtures::live(tick, now);
        ASSERT_EQ(live.size(), 3u);
        const RedeTask& animated = live[0];
        SCOPED_TRACE(tick);
        EXPECT_NO_THROW(animated.validate());
        EXPECT_EQ(animated.id, firstID);
        // Tick 0 is already 20 seconds in and each tick adds two, giving 42 at tick 11. Here now
        // stands still, so the start moves back; when the clock also advances two seconds per
        // tick, the start stays fixed.
        EXPECT_EQ(animated.startedAt, Date{now.sinceReference - double(2 * tick + 20)});
        EXPECT_EQ(animated.elapsedS, 2 * tick + 20);
        EXPECT_EQ(animated.stepsTotal, 12);
        if (tick < 12) {
            EXPECT_EQ(animated.status, "running");
            EXPECT_EQ(animated.step, "验证分片与重组 · 第 " + std::to_string(tick + 1) + " 组");
            EXPECT_EQ(animated.stepsDone, tick + 1);
            // At tick 11 this reaches 12 / 12 while the status is still running, so full progress
            // alone doesn't mean done.
            EXPECT_DOUBLE_EQ(*animated.progress, double(tick + 1) / 12.0);
            EXPECT_FALSE(animated.finishedAt);
        } else {
            EXPECT_EQ(animated.status, "done");
            EXPECT_EQ(animated.step, "测试通过");
            EXPECT_EQ(animated.stepsDone, 12);
            EXPECT_EQ(animated.progress, 1.0);
            // Follows now on each done tick, so a caller that wants a stable finish time must keep
            // the first done copy.
            EXPECT_EQ(animated.finishedAt, now);
        }
    }
    const auto next = MockFixtures::live(16, now);
    EXPECT_EQ(next[0].id, RedeTask::hashedID(Agent::codex, "mock", 2));
    EXPECT_EQ(next[0].status, "running");

    // The two entries after the animated one keep fixed ids. The third has no progress value, a
    // case the display has to cope with.
    const auto live = MockFixtures::live(3, now);
    EXPECT_EQ(live[1].id, "claude:7f3a9c21");
    EXPECT_EQ(live[1].status, "waiting_input");
    ASSERT_TRUE(live[1].waiting);
    EXPECT_EQ(live[1].waiting->kind, Waiting::Kind::permission);
    EXPECT_EQ(live[2].id, "cursor:e2d40a9f");
    EXPECT_EQ(live[2].project, "VizedER");
    EXPECT_FALSE(live[2].progress);
}

// Statuses and ages are parallel arrays in row order. The first row started 192 seconds ago and
// has 192 seconds elapsed.
TEST(MockFixtures, HistoryFollowsItsRows) {
    const auto history = MockFixtures::history(now);
    ASSERT_EQ(history.size(), 17u);
    const std::vector<std::string> statuses{
        "waiting_input", "failed", "waiting_input", "running", "running", "running", "running", "running",  "done",
        "done",          "done",   "done",          "done",    "done",    "queued",  "unknown", "cancelled"};
    const std::vector<double> ages{192, 360, 48, 768, 247, 96, 381, 595, 420, 480, 600, 720, 900, 1200, 660, 240, 1800};
    for (std::size_t i = 0; i < history.size(); ++i) {
        const RedeTask& t = history[i];
        SCOPED_TRACE(i + 1);
        EXPECT_NO_THROW(t.validate());
        // The id hashes the agent and the 1-based row number, so moving a row changes its id.
        EXPECT_EQ(t.id, RedeTask::hashedID(t.agent, "v3.2-demo", std::int64_t(i + 1)));
        EXPECT_EQ(t.status, statuses[i]);
        EXPECT_EQ(t.project, "Rede");
        EXPECT_EQ(t.source, "mock");
        EXPECT_EQ(t.startedAt, Date{now.sinceReference - ages[i]});
        EXPECT_EQ(t.elapsedS, std::int64_t(ages[i]));
        const bool finished = t.status == "done" || t.status == "failed" || t.status == "cancelled";
        // Holds both ways: the three final statuses need a finish time and the others must have
        // none.
        EXPECT_EQ(t.finishedAt.has_value(), finished);
        // Running rows count as updated right now; the rest were last updated at their start time.
        EXPECT_EQ(t.updatedAt, t.status == "running" ? now : Date{now.sinceReference - ages[i]});
    }
    // The failure message repeats the row's step text, so the two must change together.
    EXPECT_EQ(history[1].error, (TaskFailure{*history[1].step, "SIGNING_FAILED"}));
    EXPECT_EQ(history[0].waiting->kind, Waiting::Kind::permission);
    EXPECT_EQ(history[2].agent, Agent::cursor);
    EXPECT_EQ(history[2].waiting, (Waiting{Waiting::Kind::review, "将删除 4 个文件"}));
}

TEST(MockFixtures, FixedListHasEightTasksAndARunningOnlyView) {
    const auto all = MockFixtures::tasks(now, false);
    ASSERT_EQ(all.size(), 8u);
    std::set<std::string> ids;
    for (const auto& t : all) {
        EXPECT_NO_THROW(t.validate());
        EXPECT_EQ(t.project, "dezo-vav");
        EXPECT_EQ(t.source, "log");
        ids.insert(t.id);
    }
    // A set ignores order, and eight distinct ids also rule out duplicates. Only the positions
    // checked below are fixed.
    EXPECT_EQ(ids, (std::set<std::string>{"claude:7f3a9c21", "cursor:0c55e1b7", "codex:a19e04d2", "claude:55555555",
                                          "claude:11111111", "codex:22222222", "cursor:33333333", "claude:44444444"}));
    EXPECT_EQ(all[0].id, "claude:7f3a9c21");
    EXPECT_EQ(all[0].stepsDone, 3);
    EXPECT_EQ(all[0].stepsTotal, 6);
    EXPECT_EQ(all[1].error->code, "BUILD_FAILED");

    // The flag keeps just the running tasks, three of the eight.
    const auto running = MockFixtures::tasks(now, true);
    ASSERT_EQ(running.size(), 3u);
    for (const auto& t : running) EXPECT_EQ(t.status, "running");
    EXPECT_EQ(running[0].id, "codex:a19e04d2");
    EXPECT_EQ(running[0].progress, 0.62);
}

} // namespace
} // namespace rede
