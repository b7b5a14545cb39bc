#include "kit/logs/observed_task_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rede {
namespace {

const Date now{800'000'000};

RedeTask task(std::string id, std::string status, double updatedAgo, std::optional<double> finishedAgo = std::nullopt,
              std::optional<std::string> source = "log") {
    RedeTask t;
    t.agent = *agentFromRawValue(id.substr(0, id.find(':')));
    t.id = std::move(id);
    t.title = "t";
    t.project = "p";
    t.status = std::move(status);
    t.updatedAt = Date{now.sinceReference - updatedAgo};
    if (finishedAgo) t.finishedAt = Date{now.sinceReference - *finishedAgo};
    t.source = std::move(source);
    return t;
}

std::vector<std::string> ids(const std::vector<RedeTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.id);
    return out;
}

const RedeTask& byID(const std::vector<RedeTask>& tasks, std::string_view id) {
    for (const auto& t : tasks) {
        if (t.id == id) return t;
    }
    throw std::runtime_error("missing " + std::string(id));
}

TEST(ObservedTaskWindow, AgesOnlyIdleRunningLogTasks) {
    RedeTask withStep = task("codex:00000001", "running", 300);
    withStep.step = "working";
    withStep.elapsedS = 12;
    const auto out = ObservedTaskWindow::apply(
        {
            task("codex:00000000", "running", 299.9),
            withStep,
            task("codex:00000002", "running", 301, std::nullopt, "hook"),
            task("codex:00000003", "running", 301, std::nullopt, std::nullopt),
            task("codex:00000004", "waiting_input", 86'400 * 3),
            task("codex:00000005", "queued", 1000),
        },
        now);
    EXPECT_EQ(byID(out, "codex:00000000").status, "running");
    const RedeTask& aged = byID(out, "codex:00000001");
    EXPECT_EQ(aged.status, "unknown");
    EXPECT_EQ(aged.step, "working");
    EXPECT_EQ(aged.elapsedS, 12);
    EXPECT_EQ(aged.updatedAt, withStep.updatedAt);
    EXPECT_EQ(byID(out, "codex:00000002").status, "running");
    EXPECT_EQ(byID(out, "codex:00000003").status, "running");
    EXPECT_EQ(byID(out, "codex:00000004").status, "waiting_input");
    EXPECT_EQ(out.size(), 6u);
}

TEST(ObservedTaskWindow, KeepsTheFirstOfEqualDuplicatesAndTheNewestOtherwise) {
    RedeTask first = task("claude:0000000a", "running", 10);
    first.title = "first";
    RedeTask second = first;
    second.title = "second";
    RedeTask newer = task("claude:0000000b", "running", 50);
    RedeTask newest = newer;
    newest.updatedAt = Date{now.sinceReference - 5};
    newest.title = "newest";

    const auto out = ObservedTaskWindow::apply({first, second, newer, newest}, now);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(byID(out, "claude:0000000a").title, "first");
    EXPECT_EQ(byID(out, "claude:0000000b").title, "newest");
}

TEST(ObservedTaskWindow, KeepsFiveRecentFinishedTasksPerAgent) {
    std::vector<RedeTask> in;
    for (int i = 0; i < 6; ++i) {
        in.push_back(task("codex:0000000" + std::to_string(i), i % 2 ? "done" : "failed", 100.0 * i, 100.0 * i));
    }
    in.push_back(task("claude:00000001", "done", 86'400, 86'400));
    in.push_back(task("claude:00000002", "cancelled", 86'401, 86'401));
    in.push_back(task("claude:00000003", "done", 1, std::nullopt));
    in.push_back(task("claude:00000004", "running", 86'400 * 10, std::nullopt, "hook"));
    in.push_back(task("cursor:00000001", "paused", 86'400 * 10));

    const auto out = ObservedTaskWindow::apply(in, now);
    EXPECT_EQ(ids(out), (std::vector<std::string>{
                            "claude:00000004", // running, priority 1
                            "cursor:00000001", // unrecognised status, priority 2
                            "codex:00000000", "codex:00000001", "codex:00000002", "codex:00000003",
                            "codex:00000004", "claude:00000001", // finished, newest first
                        }));
}

TEST(ObservedTaskWindow, EmptyInGivesEmptyOut) { EXPECT_TRUE(ObservedTaskWindow::apply({}, now).empty()); }

} // namespace
} // namespace rede
