/*
 * Tests how tasks are split into sections for display and how their texts are made. The sections
 * depend on status, agent and a fixed present time: waiting and freshly failed tasks need the
 * user, older failures join the finished ones, and the rest is listed as running or per agent. The
 * text helpers build on each other: a detail line shows the task's step if it is meaningful, and
 * otherwise falls back to a last-update line that uses the relative time.
 */
#include "kit/presentation/task_presentation.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rede {
namespace {

using testing::idsOf;
using testing::makeTask;

constexpr double now = 1'714'557'600; // 2024-05-01 10:00 UTC
// A fixed zero offset keeps the expected calendar dates independent of the machine's time zone.
const FixedOffsetTimeZone utc(0);

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Without an end time, the age of a failure is expected to be measured from its last update.
RedeTask failedAt(const char* id, double updated, std::optional<double> finished) {
    RedeTask task = makeTask(id, "failed", updated);
    if (finished) {
        task.finishedAt = Date::fromUnix(*finished);
    }
    return task;
}

TEST(TaskPresentation, NeedsYouSection) {
    // The window for failures is 900 s with the end excluded: 899 s ago is in, 900 s ago is out.
    // Waiting tasks have no such limit, so the one from 30 days ago stays.
    const std::vector<RedeTask> tasks{
        failedAt("codex:00000001", now - 5000, now - 899), // ended just inside the window
        failedAt("codex:00000002", now - 10, now - 900),   // ended just outside, however fresh the update
        failedAt("codex:00000003", now - 899, std::nullopt),
        failedAt("codex:00000004", now - 900, std::nullopt),
        failedAt("codex:00000005", now + 3600, std::nullopt), // in the future: recent
        makeTask("codex:00000006", "waiting_input", now - 86400 * 30),
        makeTask("claude:00000007", "waiting_input", now - 60),
        makeTask("cursor:00000008", "waiting_input", now),
    };
    const TaskPresentation presentation(tasks, Date::fromUnix(now), false);
    // Every waiting task before every failed one; newest update first inside each.
    EXPECT_EQ(idsOf(presentation.needsYou()),
              (std::vector<std::string>{"claude:00000007", "codex:00000006", "codex:00000005", "codex:00000003",
                                        "codex:00000001"}));
    // Failures that are too old move here and are not lost.
    EXPECT_EQ(idsOf(presentation.finished()), (std::vector<std::string>{"codex:00000002", "codex:00000004"}));
    // The codex tasks here are all waiting or failed, and those appear only in the sections above,
    // not in the agent's list.
    EXPECT_TRUE(presentation.tasks(Agent::codex, false).empty());

    const TaskPresentation withCursor(tasks, Date::fromUnix(now), true);
    EXPECT_EQ(withCursor.needsYou().front().id, "cursor:00000008");
}

TEST(TaskPresentation, RunningFinishedAndAgentLists) {
    const std::vector<RedeTask> tasks{
        makeTask("codex:00000001", "running", now - 300),   makeTask("codex:00000002", "queued", now - 10),
        makeTask("codex:00000003", "paused", now - 200),    makeTask("codex:00000004", "unknown", now - 100),
        makeTask("codex:00000005", "running", now - 50),    makeTask("claude:00000006", "running", now),
        makeTask("codex:00000007", "done", now - 400),      makeTask("codex:00000008", "cancelled", now - 20),
        failedAt("codex:00000009", now - 7200, now - 7200),
    };
    const TaskPresentation presentation(tasks, Date::fromUnix(now), false);
    // The oldest update comes first here, whereas the codex list below puts task 5 ahead of task
    // 1.
    EXPECT_EQ(idsOf(presentation.running()),
              (std::vector<std::string>{"codex:00000001", "codex:00000005", "claude:00000006"}));
    // Cancelled, done and old failed tasks are mixed by age, newest first: 20 s, 400 s, 7200 s.
    EXPECT_EQ(idsOf(presentation.finished()),
              (std::vector<std::string>{"codex:00000008", "codex:00000007", "codex:00000009"}));
    // Running tasks lead, then unknown and unrecognised ones together, then queued, which comes
    // last although it has the freshest update. Inside a group the newest is first.
    EXPECT_EQ(idsOf(presentation.tasks(Agent::codex, false)),
              (std::vector<std::string>{"codex:00000005", "codex:00000001", "codex:00000004", "codex:00000003",
                                        "codex:00000002"}));
    // Two codex tasks are running, but with the flag set only the more recently updated one is
    // left.
    EXPECT_EQ(idsOf(presentation.tasks(Agent::codex, true)), (std::vector<std::string>{"codex:00000005"}));
    EXPECT_EQ(idsOf(presentation.tasks(Agent::claude, true)), (std::vector<std::string>{"claude:00000006"}));
    EXPECT_TRUE(presentation.tasks(Agent::cursor, false).empty());
}

TEST(TaskPresentation, RelativeTime) {
    // Units are rounded down, so 119 s is still 1 minute. The first minute is the exception: it
    // starts at 45 s. From 604800 s, seven days, the date is shown, and the year is added once it
    // differs from the present one, as with 200 days.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "刚刚"},
        {44, "刚刚"},
        {44.999, "刚刚"},
        {45, "1 分钟前"},
        {119, "1 分钟前"},
        {120, "2 分钟前"},
        {3599, "59 分钟前"},
        {3600, "1 小时前"},
        {86399, "23 小时前"},
        {86400, "1 天前"},
        {604799, "6 天前"},
        {604800, "4月24日"}, // a week: the absolute date
        {-90, "刚刚"},       // up to 90 s ahead still counts as now
        {-91, "5月1日"},
        {86400.0 * 14, "4月17日"},
        {86400.0 * 200, "2023年10月14日"},
    };
    for (const auto& [secondsAgo, expected] : cases) {
        EXPECT_EQ(TaskPresentation::relativeTime(Date::fromUnix(now - secondsAgo), Date::fromUnix(now), utc), expected)
            << secondsAgo;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN ends up as the Unix epoch. For infinite or huge dates the test asks only for some text,
    // so the conversion to a calendar date has to cope with values far out of range.
    EXPECT_EQ(TaskPresentation::relativeTime(Date::fromUnix(nan), Date::fromUnix(now), utc), "1970年1月1日");
    EXPECT_FALSE(TaskPresentation::relativeTime(Date::fromUnix(-inf), Date::fromUnix(now), utc).empty());
    EXPECT_FALSE(TaskPresentation::relativeTime(Date::fromUnix(1e300), Date::fromUnix(-1e300), utc).empty());
}

TEST(TaskPresentation, MeaningfulSteps) {
    // Surrounding white space is ignored, including Unicode spaces and line separators. Fixed
    // status phrases, interruption markers and bare tags say nothing about the work and are
    // rejected, but an angle bracket alone is no reason: "<3 tests left>" is kept.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Running cargo test", true},
        {"  \t编译中\u3000\n", true},
        {"<3 tests left>", true},
        {"", false},
        {" \u00a0\n\u2028 ", false},
        {"正在处理", false},
        {"  本轮失败\n", false},
        {"状态未知", false},
        {"[Request interrupted by user] for tool use", false},
        {"<system-reminder>Be brief</system-reminder>", false},
        {"<turn_aborted>", false},
        {"<local-command/x_y:z>", false},
        {"\n\n<new-diagnostics>\nfix it", false}, // its first line is a bare tag
    };
    for (const auto& [step, meaningful] : cases) {
        EXPECT_EQ(TaskPresentation::isMeaningful(step), meaningful) << step;
    }
}

TEST(TaskPresentation, DetailLines) {
    RedeTask task = makeTask("codex:00000001", "running", now - 120);
    const Date at = Date::fromUnix(now);
    const std::string lastUpdate = "最后更新 2 分钟前";

    EXPECT_EQ(TaskPresentation::detail(task, at, utc), lastUpdate);
    EXPECT_EQ(TaskPresentation::lastUpdatedText(task, at, utc), lastUpdate);
    task.step = "   ";
    EXPECT_EQ(TaskPresentation::detail(task, at, utc), lastUpdate);
    task.step = "正在处理";
    EXPECT_EQ(TaskPresentation::detail(task, at, utc), lastUpdate);
    task.step = "  Reading src/main.cpp\n";
    EXPECT_EQ(TaskPresentation::detail(task, at, utc), "Reading src/main.cpp");

    // Limits count user-perceived characters: one ZWJ sequence is one.
    const std::string person = "👩‍💻";
    // The limit is 120 characters. One of these emoji takes 11 bytes in UTF-8, so counting bytes
    // or code points would cut this text although it just fits.
    task.step = repeated(person, 120);
    EXPECT_EQ(TaskPresentation::detail(task, at, utc), *task.step);
    // One character over: 119 are kept and the ellipsis is the 120th, so the result never exceeds
    // the limit.
    task.step = repeated(person, 121);
    EXPECT_EQ(TaskPresentation::detail(task, at, utc), repeated(person, 119) + "…");

    task.status = "paused";
    // The step has a tighter limit of 80 here, as it shares the line with the status and the last
    // update. Again the ellipsis counts: 79 + 1.
    task.step = repeated("x", 81);
    EXPECT_EQ(TaskPresentation::unknownDetail(task, at, utc), "状态未知 · " + repeated("x", 79) + "… · " + lastUpdate);
    task.step = repeated("x", 80);
    EXPECT_EQ(TaskPresentation::unknownDetail(task, at, utc), "状态未知 · " + repeated("x", 80) + " · " + lastUpdate);
    // A step that is only a status phrase is left out together with its separator, just as if
    // there were no step.
    task.step = "本轮已结束";
    EXPECT_EQ(TaskPresentation::unknownDetail(task, at, utc), "状态未知 · " + lastUpdate);
    task.step.reset();
    EXPECT_EQ(TaskPresentation::unknownDetail(task, at, utc), "状态未知 · " + lastUpdate);
}

TEST(TaskPresentation, StatusLabels) {
    auto waiting = [](std::optional<Waiting::Kind> kind) {
        RedeTask task = makeTask("codex:00000001", "waiting_input", now);
        // Cleared first so that no value from the builder remains; a waiting task without a kind
        // is then expected to get the review label.
        task.waiting.reset();
        if (kind) {
            task.waiting = Waiting{*kind, "?"};
        }
        return task;
    };
    RedeTask failedWithout = makeTask("codex:00000001", "failed", now);
    failedWithout.error.reset();
    // A failed task shows its own error text, here the builder's "Tests failed", and the general
    // word only when it has none. An unrecognised status shares the label of unknown.
    const std::vector<std::pair<RedeTask, std::string>> cases{
        {makeTask("codex:00000001", "failed", now), "Tests failed"},
        {failedWithout, "失败"},
        {waiting(Waiting::Kind::permission), "等你批准"},
        {waiting(Waiting::Kind::question), "等你回答"},
        {waiting(Waiting::Kind::review), "等你审阅"},
        {waiting(std::nullopt), "等你审阅"},
        {makeTask("codex:00000001", "queued", now), "排队中"},
        {makeTask("codex:00000001", "running", now), "运行中"},
        {makeTask("codex:00000001", "done", now), "已完成"},
        {makeTask("codex:00000001", "cancelled", now), "已取消"},
        {makeTask("codex:00000001", "unknown", now), "状态未知"},
        {makeTask("codex:00000001", "paused", now), "状态未知"},
    };
    for (const auto& [task, label] : cases) {
        EXPECT_EQ(TaskPresentation::statusLabel(task), label) << task.status;
    }
}

} // namespace
} // namespace rede
