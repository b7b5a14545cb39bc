/*
 * Checks the window that reduces a list of held tasks to those worth showing: idle running log
 * tasks become "unknown", duplicate ids collapse to one, and finished tasks are cut by age and by
 * number per agent before the result is sorted. The first tests pin one rule each with hand-made
 * tasks whose ages count back from a fixed moment. The later ones build random or large lists and
 * compare apply and applyCopying with literalWindow, a slow but plain model of the same rules. A
 * change to a rule therefore has to be made in the window, in that model and in the test that pins
 * it.
 */
#include "kit/logs/observed_task_window.hpp"

#include "kit/model/task_selection.hpp"
#include "kit/platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace rede {
namespace {

// Ages are subtracted from this fixed moment and not from the clock, so tasks can sit exactly on
// the 300-second and one-day limits.
const Date now{800'000'000};

// The two ages are seconds before now. The agent comes from the id's text before the colon, so
// "codex:00000001" belongs to codex; that text must name a known agent, as the result is
// dereferenced at once.
RedeTask task(std::string id, std::string status, double updatedAgo, std::optional<double> finishedAgo = std::nullopt,
              std::optional<std::string> source = "log") {
    RedeTask t;
    // The agent must be read before the next line moves the id away.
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

// Returns a reference into the given vector, which must outlive it. A missing id throws, so the
// test fails with that id named.
const RedeTask& byID(const std::vector<RedeTask>& tasks, std::string_view id) {
    for (const auto& t : tasks) {
        if (t.id == id) return t;
    }
    throw std::runtime_error("missing " + std::string(id));
}

// The limit is inclusive: at 299.9 seconds a task is still running, at exactly 300 it is
// "unknown". Tasks from a hook or with no source stay running at 301 seconds, and other statuses
// do not age even after three days.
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
    // Ageing changes the status alone; the step, the elapsed time and the update date stay as they
    // were.
    EXPECT_EQ(aged.step, "working");
    EXPECT_EQ(aged.elapsedS, 12);
    EXPECT_EQ(aged.updatedAt, withStep.updatedAt);
    EXPECT_EQ(byID(out, "codex:00000002").status, "running");
    EXPECT_EQ(byID(out, "codex:00000003").status, "running");
    EXPECT_EQ(byID(out, "codex:00000004").status, "waiting_input");
    EXPECT_EQ(out.size(), 6u);
}

// Only a strictly later update replaces a task already seen. Both "a" tasks are 10 seconds old, so
// the first stays; of the "b" tasks the one updated 5 seconds ago replaces the one from 50.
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

// Six codex tasks finished 0 to 500 seconds ago, so the one at 500 is dropped as the sixth. For
// claude, a finish exactly 86,400 seconds ago is kept, one second more is too old, and a "done"
// task without a finish date is dropped however recent its update. Unfinished tasks have no age
// limit, as the two from ten days ago show.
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
                            "codex:00000000", "codex:00000001", "codex:00000002", "codex:00000003", "codex:00000004",
                            "claude:00000001", // finished, newest first
                        }));
}

// The window's four steps done literally, one after the other.
std::vector<RedeTask> literalWindow(std::vector<RedeTask> tasks, Date at) {
    for (auto& t : tasks) {
        if (t.source == "log" && t.status == "running" && t.updatedAt.sinceReference <= at.sinceReference - 300) {
            t.status = "unknown";
        }
    }
    std::vector<RedeTask> unique;
    for (auto& t : tasks) {
        // A newer duplicate overwrites the older one in place, so the id keeps the position where
        // it first appeared. That position decides ties in the stable sorts below.
        auto same = std::find_if(unique.begin(), unique.end(), [&](const RedeTask& u) { return u.id == t.id; });
        if (same == unique.end())
            unique.push_back(t);
        else if (t.updatedAt > same->updatedAt)
            *same = t;
    }
    const auto finished = [](const RedeTask& t) {
        return t.status == "done" || t.status == "failed" || t.status == "cancelled";
    };
    std::vector<RedeTask> kept;
    for (Agent agent : allAgents) {
        std::vector<RedeTask> candidates;
        for (const auto& t : unique) {
            if (t.agent != agent) continue;
            if (!finished(t))
                kept.push_back(t);
            else if (t.finishedAt && t.finishedAt->sinceReference >= at.sinceReference - 86'400)
                candidates.push_back(t);
        }
        // Only tasks with a finish date became candidates, so the dereference holds. Equal dates
        // keep list order, which decides who stays when a tie crosses the limit of five.
        std::stable_sort(candidates.begin(), candidates.end(), [](const RedeTask& a, const RedeTask& b) {
            return a.finishedAt->sinceReference > b.finishedAt->sinceReference;
        });
        if (candidates.size() > 5) candidates.resize(5);
        kept.insert(kept.end(), candidates.begin(), candidates.end());
    }
    // Tasks that comesBefore ranks equal stay in the order they were gathered: agent by agent,
    // unfinished before finished.
    std::stable_sort(kept.begin(), kept.end(), TaskSelection::comesBefore);
    return kept;
}

// Both forms of the window, the one over held tasks included, against the
// literal steps; the held tasks are neither aged nor moved.
TEST(ObservedTaskWindow, MatchesTheLiteralStepsOnRandomLists) {
    static const char* const statuses[] = {"running", "waiting_input", "queued",    "unknown",
                                           "done",    "failed",        "cancelled", "paused"};
    static const char* const agents[] = {"codex", "claude", "cursor"};
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<RedeTask> held;
        const int count = std::uniform_int_distribution(0, 60)(random);
        for (int i = 0; i < count; ++i) {
            // Few ids and coarse times, so duplicates and equal dates are common.
            // One draw per statement, so a seed means the same lists under every compiler.
            const std::string agent = agents[random() % 3];
            const std::string id = agent + ":0000000" + std::to_string(random() % 8);
            // Ages run from 0 to 500 seconds in steps of 100, so some fall exactly on the
            // 300-second limit.
            const double updatedAgo = 100.0 * static_cast<double>(random() % 6);
            const char* status = statuses[random() % 8];
            const char* source = random() % 5 ? "log" : "hook";
            held.push_back(task(id, status, updatedAgo, std::nullopt, source));
            // The finish date is drawn apart from the status, so finished tasks without one and
            // unfinished tasks with one both occur. It lies 0, 43,200 or 86,400 seconds back, the
            // last exactly on the one-day limit.
            if (random() % 4)
                held.back().finishedAt = Date{now.sinceReference - 43'200.0 * static_cast<double>(random() % 3)};
            // The index as title shows which of several equal duplicates was kept.
            held.back().title = std::to_string(i);
        }
        const std::vector<RedeTask> before = held;
        std::vector<const RedeTask*> pointers;
        // Taken only once held is complete, since a later push_back could move the tasks and leave
        // these pointers dangling.
        for (const RedeTask& t : held) pointers.push_back(&t);

        const auto expected = literalWindow(held, now);
        EXPECT_EQ(ObservedTaskWindow::applyCopying(pointers, now), expected);
        EXPECT_EQ(held, before);
        EXPECT_EQ(ObservedTaskWindow::apply(held, now), expected);
    }
}

// Thousands of kept tasks are copied in parts on a pool: the same list, in
// the same order, aged alike, whatever part a worker or the caller copies.
TEST(ObservedTaskWindow, CopyingOnAPoolGivesWhatCopyingAloneGives) {
    static const char* const statuses[] = {"running", "waiting_input", "queued", "unknown", "done"};
    std::mt19937 random(11);
    std::vector<RedeTask> held;
    for (int i = 0; i < 3'001; ++i) {
        char id[24];
        std::snprintf(id, sizeof id, "codex:%08x", i);
        const char* status = statuses[random() % 5];
        const double updatedAgo = 100.0 * static_cast<double>(random() % 10); // some idle past the limit
        held.push_back(
            task(id, status, updatedAgo, std::string(status) == "done" ? std::optional(10.0) : std::nullopt));
        held.back().title = "task " + std::to_string(i);
    }
    std::vector<const RedeTask*> pointers;
    for (const RedeTask& t : held) pointers.push_back(&t);

    WorkerPool pool(3);
    const auto alone = ObservedTaskWindow::applyCopying(pointers, now);
    // About four in five of the 3,001 tasks are unfinished and so kept, roughly 2,400; this guards
    // against a list too short to be worth splitting.
    ASSERT_GT(alone.size(), 2'000u);
    // Repeated because the timing of the workers can differ from one run to the next.
    for (int round = 0; round < 5; ++round) EXPECT_EQ(ObservedTaskWindow::applyCopying(pointers, now, &pool), alone);
    EXPECT_EQ(alone, literalWindow(held, now));
}

TEST(ObservedTaskWindow, EmptyInGivesEmptyOut) { EXPECT_TRUE(ObservedTaskWindow::apply({}, now).empty()); }

} // namespace
} // namespace rede
