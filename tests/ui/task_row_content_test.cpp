/*
 * Tests the words and times of one task row: elapsed seconds, time text, status label, detail line
 * and the label read aloud. A row is a task plus display settings such as elapsed seconds, online
 * state and clock skew; tests change these fields between checks, so later lines build on earlier
 * ones. Time and time zone are passed in, which keeps the results the same on any machine.
 */
#include "mac/ui/task_row_content.hpp"

#include "support/task_builder.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::makeTask;

constexpr double now = 1'714'557'600; // 2024-05-01 10:00 UTC
// An offset of zero makes the expected clock times below plain UTC.
const FixedOffsetTimeZone utc(0);

TEST(TaskRowContent, ElapsedAtTheBoardsTick) {
    struct Case {
        const char* status;
        std::int64_t elapsedS;
        double updatedBeforeTick;
        std::int64_t expected;
    };
    // A waiting task ignores elapsedS: 500 is dropped and 90.7 seconds since the update become 90.
    // The others add the two: 120 + 30 = 150, and 60 + 0.9 = 60.9, cut to 60. An unrecognised
    // status such as "paused" counts on as well.
    const Case cases[] = {
        {"waiting_input", 500, 90.7, 90}, // a waiting task shows how long it has waited
        {"running", 120, 30, 150},        // others count on from the last update
        {"running", 120, -5, 120},        // an update after the tick adds nothing
        {"waiting_input", 120, -5, 0},
        {"done", 60, 0.9, 60}, // truncated toward zero
        {"paused", 7, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.updatedBeforeTick));
        // A negative value places the update after the tick, as happens when the clocks of two
        // devices differ.
        RedeTask task = makeTask("codex:00000001", c.status, now - c.updatedBeforeTick);
        task.elapsedS = c.elapsedS;
        EXPECT_EQ(TaskRowContent::elapsedAt(task, Date::fromUnix(now)), c.expected);
    }
}

TEST(TaskRowContent, TimeTextOfLiveAndFinishedTasks) {
    const Date at = Date::fromUnix(now);
    TaskRowContent running{makeTask("codex:00000001", "running", now), 0};
    EXPECT_EQ(running.timeText(at, utc), "00:00");
    // Negative elapsed time is shown as zero, without a minus sign.
    running.elapsed = -40;
    EXPECT_EQ(running.timeText(at, utc), "00:00");
    running.elapsed = 62 * 60 + 5;
    EXPECT_EQ(running.timeText(at, utc), "62:05");
    // Minutes are not carried into hours: 7507 seconds are 125 minutes and 7 seconds, so the text
    // simply grows wider.
    running.elapsed = 125 * 60 + 7;
    EXPECT_EQ(running.timeText(at, utc), "125:07");
    // An offline row cannot know whether the task still runs, so a dash replaces the last count.
    running.online = false;
    EXPECT_EQ(running.timeText(at, utc), "—");
    running.time = "12:34";
    EXPECT_EQ(running.timeText(at, utc), "12:34"); // a given time wins over both

    // The last update is a day old while the finish is today; the text has to follow finishedAt.
    RedeTask done = makeTask("codex:00000002", "done", now - 86400);
    done.finishedAt = Date::fromUnix(now - 3 * 3600 - 57 * 60); // 06:03 today
    EXPECT_EQ((TaskRowContent{done}).timeText(at, utc), "06:03");
    EXPECT_EQ((TaskRowContent{done}).caption(), "完成于");
    // A finish on another day is shown as a date, without the time.
    done.finishedAt = Date::fromUnix(1'709'769'600); // 2024-03-07
    EXPECT_EQ((TaskRowContent{done}).timeText(at, utc), "3月7日");
    // The clock skew moves "now", not the task: tomorrow makes today's task yesterday's.
    done.finishedAt = Date::fromUnix(now - 60);
    TaskRowContent skewed{done};
    skewed.clockSkew = 86400;
    EXPECT_EQ(skewed.timeText(at, utc), "5月1日");
}

TEST(TaskRowContent, StatusLabels) {
    // "unknown" and the unrecognised "paused" share one label, so a status added elsewhere still
    // reads sensibly.
    const std::pair<RedeTask, const char*> cases[] = {
        {makeTask("codex:00000001", "queued", now), "排队中"},
        {makeTask("codex:00000001", "running", now), "运行中"},
        {makeTask("codex:00000001", "done", now), "已完成"},
        {makeTask("codex:00000001", "failed", now), "失败"}, // the summary goes to the detail
        {makeTask("codex:00000001", "cancelled", now), "已取消"},
        {makeTask("codex:00000001", "unknown", now), "状态未知"},
        {makeTask("codex:00000001", "paused", now), "状态未知"},
        {makeTask("codex:00000001", "waiting_input", now), "等你回答"},
    };
    for (const auto& [task, label] : cases) {
        SCOPED_TRACE(task.status);
        EXPECT_EQ(TaskRowContent{task}.statusLabel(), label);
    }
    RedeTask permission = makeTask("codex:00000001", "waiting_input", now);
    // The label of a waiting task depends on what it waits for: a permission asks for approval,
    // and no recorded reason asks for review. The table above has the third wording, a question to
    // answer.
    permission.waiting = Waiting{Waiting::Kind::permission, "rm -rf build"};
    EXPECT_EQ(TaskRowContent{permission}.statusLabel(), "等你批准");
    permission.waiting.reset();
    EXPECT_EQ(TaskRowContent{permission}.statusLabel(), "等你审阅");
}

TEST(TaskRowContent, DetailLinePrecedence) {
    const Date at = Date::fromUnix(now);
    RedeTask task = makeTask("codex:00000001", "waiting_input", now);
    task.waiting = Waiting{Waiting::Kind::permission, "rm -rf build"};
    task.step = "Running tests";
    // The checks below strip this row layer by layer: error first, then the command if it may be
    // shown, then the step, then the project.
    TaskRowContent row{task};
    EXPECT_EQ(row.detailText(at, utc), "Running tests"); // the prompt stays hidden
    row.showCommand = true;
    EXPECT_EQ(row.detailText(at, utc), "rm -rf build");
    row.task.error = TaskFailure{"Build broke", std::nullopt};
    EXPECT_EQ(row.detailText(at, utc), "Build broke"); // an error wins over the prompt
    row.task.error.reset();
    row.task.waiting.reset();
    row.task.step = "";
    EXPECT_EQ(row.detailText(at, utc), ""); // an empty step still wins over the project
    row.task.step.reset();
    EXPECT_EQ(row.detailText(at, utc), "rede");

    RedeTask failed = makeTask("codex:00000002", "failed", now);
    // Without an error, a failed task falls through to its step like any other.
    failed.error.reset();
    failed.step = "Compiling";
    EXPECT_EQ(TaskRowContent{failed}.detailText(at, utc), "Compiling");

    // An unrecognised status words its detail like the phone: the step when meaningful, else the last update.
    RedeTask paused = makeTask("codex:00000003", "paused", now - 120);
    paused.error = TaskFailure{"ignored", std::nullopt};
    // This step is a generic "in progress" phrase and says nothing, so it is passed over, as is
    // the error. The update 120 seconds ago gives the 2 minutes.
    paused.step = "正在处理";
    EXPECT_EQ(TaskRowContent{paused}.detailText(at, utc), "最后更新 2 分钟前");
}

TEST(TaskRowContent, SpokenLabel) {
    const Date at = Date::fromUnix(now);
    RedeTask task = makeTask("codex:00000001", "running", now - 10);
    task.title = "Fix the build";
    task.step = "step";
    // The 192 seconds are given directly and read as 03:12; the update 10 seconds earlier is not
    // added on top.
    TaskRowContent row{task, 192};
    EXPECT_EQ(row.accessibleLabel(at, utc), "Fix the build，Codex，运行中，step，已运行 03:12");
    row.online = false;
    // Going offline turns the duration into a dash and adds that the state is the last known one,
    // because a listener cannot see that the row is dimmed.
    EXPECT_EQ(row.accessibleLabel(at, utc), "Fix the build，Codex，运行中，step，已运行 —，离线，最后已知状态");
}

} // namespace
} // namespace rede
