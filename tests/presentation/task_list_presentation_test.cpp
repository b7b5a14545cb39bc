/*
 * Tests which tasks a list shows, in what order, and which counts and notes go with it. Tasks are
 * first filtered by agent, then ranked by status, and within a rank ordered by elapsed time or
 * date with the id as the last tie-break. Cancelled tasks are kept apart from the ordered list,
 * which splits into an active and an inactive part. The same groups feed an inventory of five
 * counts, and comparing the Mac's inventory with the one of the tasks held by the phone decides
 * the sync note.
 */
#include "kit/presentation/task_list_presentation.hpp"
#include "kit/presentation/task_visibility.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rede {
namespace {

using testing::idsOf;
using testing::makeTask;

constexpr double base = 1'714'550'000; // 2024-05-01

TEST(TaskVisibility, DropsCursorTasksAndKeepsOrder) {
    const std::vector<RedeTask> tasks{
        makeTask("cursor:00000001", "running", base),
        makeTask("codex:00000002", "done", base),
        makeTask("cursor:00000003", "waiting_input", base),
        makeTask("claude:00000004", "running", base),
    };
    // The flag says whether cursor tasks are shown. Their status makes no difference: even the one
    // waiting for input is dropped here.
    EXPECT_EQ(idsOf(TaskVisibility::visible(tasks, false)),
              (std::vector<std::string>{"codex:00000002", "claude:00000004"}));
    EXPECT_EQ(TaskVisibility::visible(tasks, true), tasks);
    EXPECT_TRUE(TaskVisibility::visible({}, false).empty());

    EXPECT_FALSE(TaskVisibility::isVisible(Agent::cursor, false));
    EXPECT_TRUE(TaskVisibility::isVisible(Agent::cursor, true));
    EXPECT_TRUE(TaskVisibility::isVisible(Agent::codex, false));
    EXPECT_TRUE(TaskVisibility::isVisible(Agent::claude, false));
    EXPECT_EQ(TaskVisibility::listedAgents, (std::array<Agent, 2>{Agent::claude, Agent::codex}));
}

// One task of every status, dates chosen so that the groups, not the dates, decide.
std::vector<RedeTask> oneOfEach() {
    // The waiting task has the oldest date and the cancelled one the newest, so an order by date
    // alone would fail the test. Only paused and unknown share a rank, and there the 10 s between
    // them decide.
    return {
        makeTask("codex:00000001", "queued", base + 70),        makeTask("codex:00000002", "running", base + 60),
        makeTask("codex:00000003", "waiting_input", base + 10), makeTask("codex:00000004", "done", base + 50),
        makeTask("codex:00000005", "failed", base + 20),        makeTask("codex:00000006", "cancelled", base + 90),
        makeTask("codex:00000007", "unknown", base + 30),       makeTask("codex:00000008", "paused", base + 40),
    };
}

TEST(TaskListPresentation, GroupsAndCountsOfEveryStatus) {
    const TaskListPresentation list(oneOfEach());
    EXPECT_EQ(idsOf(list.ordered()), (std::vector<std::string>{
                                         "codex:00000003", // waiting_input
                                         "codex:00000005", // failed
                                         "codex:00000002", // running
                                         "codex:00000004", // done
                                         "codex:00000001", // queued
                                         "codex:00000008", // paused, newer
                                         "codex:00000007", // unknown, older
                                     }));
    EXPECT_EQ(idsOf(list.cancelled()), (std::vector<std::string>{"codex:00000006"}));
    // Active covers waiting, failed and running; inactive is the rest of the ordered list. Joined
    // in this order, the two give the ordered list again.
    EXPECT_EQ(idsOf(list.active()), (std::vector<std::string>{"codex:00000003", "codex:00000005", "codex:00000002"}));
    EXPECT_EQ(idsOf(list.inactive()),
              (std::vector<std::string>{"codex:00000004", "codex:00000001", "codex:00000008", "codex:00000007"}));
    // Waiting and failed tasks both count as needing the user: 1 + 1.
    EXPECT_EQ(list.needsYouCount(), 2);
    EXPECT_EQ(list.runningCount(), 1);
    EXPECT_EQ(list.doneCount(), 1);
    // Queued, paused and unknown fall together here, so a status that isn't recognised is still
    // counted.
    EXPECT_EQ(list.otherCount(), 3);
    // The fields stand for needs-you, running, done, other and cancelled, in that order; the tally
    // below keeps it.
    EXPECT_EQ(list.inventory(), (TaskInventory{2, 1, 1, 3, 1}));
    EXPECT_EQ(list.inventory().tally(), (std::array<std::int64_t, 5>{2, 1, 1, 3, 1}));

    std::vector<int> ranks;
    for (const RedeTask& task : oneOfEach()) {
        ranks.push_back(TaskListPresentation::statusRank(task));
    }
    // Ranks follow the order of the builder above, starting with queued = 4 and running = 2. A
    // lower rank sorts first, and cancelled has the highest, 6.
    EXPECT_EQ(ranks, (std::vector<int>{4, 2, 0, 3, 1, 6, 5, 5}));
}

TEST(TaskListPresentation, EmptyListHasNothing) {
    const TaskListPresentation list({});
    EXPECT_TRUE(list.ordered().empty());
    EXPECT_TRUE(list.cancelled().empty());
    EXPECT_TRUE(list.active().empty());
    EXPECT_TRUE(list.inactive().empty());
    EXPECT_EQ(list.inventory().tally(), (std::array<std::int64_t, 5>{0, 0, 0, 0, 0}));
}

TEST(TaskListPresentation, OrderInsideAGroup) {
    struct Case {
        const char* what;
        RedeTask first;
        RedeTask second;
    };
    auto running = [](const char* id, double updated, std::int64_t elapsed) {
        RedeTask task = makeTask(id, "running", updated);
        task.elapsedS = elapsed;
        return task;
    };
    // Without an end time finishedAt is left as the builder made it, and the cases that do so
    // expect updatedAt to decide.
    auto finished = [](const char* id, const char* status, double updated, std::optional<double> ended) {
        RedeTask task = makeTask(id, status, updated);
        if (ended) {
            task.finishedAt = Date::fromUnix(*ended);
        }
        return task;
    };
    // In each case the first task must sort ahead of the second. For the finishedAt case that
    // means base + 50 beats base + 40, although the second task was updated 100 s later.
    const std::vector<Case> cases{
        {"longer running first, though older", running("codex:00000001", base, 500),
         running("codex:00000002", base + 100, 20)},
        {"equal elapsed: newer first", running("codex:00000002", base + 100, 20), running("codex:00000001", base, 20)},
        {"equal dates: smaller id first", running("claude:0000000a", base, 20), running("codex:00000001", base, 20)},
        {"finishedAt, not a later updatedAt", finished("codex:00000001", "done", base, base + 50),
         finished("codex:00000002", "done", base + 100, base + 40)},
        {"unknown and unrecognised share a group", finished("codex:00000001", "paused", base + 10, std::nullopt),
         finished("codex:00000002", "unknown", base, std::nullopt)},
        {"done before queued, whatever the dates", finished("codex:00000001", "done", base, std::nullopt),
         finished("codex:00000002", "queued", base + 999, std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(TaskListPresentation::areInIncreasingOrder(c.first, c.second));
        EXPECT_FALSE(TaskListPresentation::areInIncreasingOrder(c.second, c.first));
        // The pair goes in reversed, so a sort that left its input alone would fail.
        EXPECT_EQ(idsOf(TaskListPresentation::sorted({c.second, c.first})), idsOf({c.first, c.second}));
    }
    const RedeTask same = makeTask("codex:00000001", "done", base);
    // A task must not come before itself, or the comparator would not be a strict order.
    EXPECT_FALSE(TaskListPresentation::areInIncreasingOrder(same, same));
}

// A comparator that is not a strict weak order makes std::stable_sort undefined.
TEST(TaskListPresentation, OrderStaysStrictWeakWithNaNDates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<RedeTask> tasks;
    // Entries 0 and 5 share a date and 1 and 3 are both NaN, so each pair can only be ordered by
    // id. Comparing raw NaN values would make NaN equivalent to both base and base + 5, which are
    // not equivalent to each other.
    const std::vector<double> dates{base, nan, base + 5, nan, base - 5, base};
    for (std::size_t i = 0; i < dates.size(); ++i) {
        RedeTask task = makeTask("codex:0000000" + std::to_string(i), "done", 0);
        // The date is built directly from the number, so the NaN doesn't pass through the
        // conversion from Unix time.
        task.updatedAt = Date{dates[i]};
        tasks.push_back(task);
    }
    const auto less = TaskListPresentation::areInIncreasingOrder;
    const auto equivalent = [&](const RedeTask& a, const RedeTask& b) { return !less(a, b) && !less(b, a); };
    // Goes through all 216 triples of the six tasks. Besides transitivity of the order,
    // equivalence has to be transitive too, and that is the rule NaN would break first.
    for (const RedeTask& a : tasks) {
        EXPECT_FALSE(less(a, a));
        for (const RedeTask& b : tasks) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a));
            }
            for (const RedeTask& c : tasks) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a.id << " " << b.id << " " << c.id;
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c)) << a.id << " " << b.id << " " << c.id;
                }
            }
        }
    }
    // NaN dates sort as the oldest.
    EXPECT_EQ(idsOf(TaskListPresentation::sorted(tasks)),
              (std::vector<std::string>{"codex:00000002", "codex:00000000", "codex:00000005", "codex:00000004",
                                        "codex:00000001", "codex:00000003"}));
}

TEST(TaskInventory, CountsOnlyVisibleTasks) {
    std::vector<RedeTask> tasks = oneOfEach();
    tasks.push_back(makeTask("cursor:00000009", "waiting_input", base));
    tasks.push_back(makeTask("cursor:0000000a", "cancelled", base));
    // The two added cursor tasks leave these counts as they were; showing them raises needs-you
    // from 2 to 3 and cancelled from 1 to 2.
    EXPECT_EQ(makeTaskInventory(tasks, false), (TaskInventory{2, 1, 1, 3, 1}));
    EXPECT_EQ(makeTaskInventory(tasks, true), (TaskInventory{3, 1, 1, 3, 2}));
}

TEST(TaskListPresentation, TimeLabels) {
    // Status matching is case-sensitive: "Running" gets the same fallback label as an unrecognised
    // status.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"queued", "加入于"},    {"running", "已运行"},  {"waiting_input", "已等待"},
        {"done", "完成于"},      {"failed", "失败于"},   {"cancelled", "取消于"},
        {"unknown", "最后更新"}, {"paused", "最后更新"}, {"Running", "最后更新"},
    };
    for (const auto& [status, label] : cases) {
        EXPECT_EQ(TaskListPresentation::timeLabel(makeTask("codex:00000001", status, base)), label) << status;
    }
}

TEST(TaskListPresentation, PhoneNotes) {
    EXPECT_EQ(TaskListPresentation::overflowNote(0), std::nullopt);
    EXPECT_EQ(TaskListPresentation::overflowNote(-3), std::nullopt);
    EXPECT_EQ(TaskListPresentation::overflowNote(4), "另有 4 个未完成任务在 Mac 上。手机最多同步 30 条，已完成靠后。");

    // The phone holds 23 running and 7 done tasks.
    std::vector<RedeTask> held;
    for (int i = 0; i < 30; ++i) {
        char id[16];
        // The prefix takes 6 characters and the number 8, so with the terminator 15 of the 16
        // bytes are used. Zero padding keeps the ids equally long.
        std::snprintf(id, sizeof id, "codex:%08x", i);
        held.push_back(makeTask(id, i < 23 ? "running" : "done", base + i));
    }
    const TaskListPresentation sent(held);
    // Equals the phone's own inventory: 23 running and 7 done.
    const TaskInventory same{0, 23, 7, 0, 0};
    struct Case {
        TaskInventory mac;
        std::int64_t omitted;
        std::optional<std::string> note;
    };
    // No note is needed when the inventories match and nothing is omitted. A positive omitted
    // count with equal inventories gives the short note, while a negative one gives the general
    // sentence. When they differ, the general sentence comes first, then the done tasks left
    // behind (12 - 7 = 5), then the omitted ones. A difference in cancelled tasks alone is enough
    // to bring up the general sentence.
    const std::vector<Case> cases{
        {same, 0, std::nullopt},
        {same, 2, "另有 2 个未完成任务在 Mac 上。手机最多同步 30 条。"},
        {same, -1, "顶栏与 Mac 一致，列表只同步优先的 30 条。"},
        {{0, 23, 12, 0, 0}, 0, "顶栏与 Mac 一致，列表只同步优先的 30 条。已完成 12 条中 5 条留在 Mac。"},
        {{0, 23, 12, 0, 0},
         3,
         "顶栏与 Mac 一致，列表只同步优先的 30 条。已完成 12 条中 5 条留在 Mac。另有 3 个未完成任务未放入手机。"},
        {{0, 26, 7, 0, 0}, 3, "顶栏与 Mac 一致，列表只同步优先的 30 条。另有 3 个未完成任务未放入手机。"},
        {{0, 23, 7, 0, 4}, 0, "顶栏与 Mac 一致，列表只同步优先的 30 条。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncNote(c.mac, sent, c.omitted), c.note);
    }

    // Cancelled tasks on the phone are not in its listed count.
    held.push_back(makeTask("codex:000000ff", "cancelled", base));
    // The phone now holds 31 tasks, yet the note still says 30. It appears at all because the
    // phone has one cancelled task and the Mac's inventory has none.
    EXPECT_EQ(syncNote({0, 23, 7, 0, 0}, TaskListPresentation(held), 0), "顶栏与 Mac 一致，列表只同步优先的 30 条。");
}

} // namespace
} // namespace rede
