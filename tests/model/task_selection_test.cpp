/*
 * Checks how TaskSelection ranks and sorts tasks, cuts a list to thirty and turns a focus control
 * into a task id. Hand-written tables fix the expected order and outcomes; seeded random lists
 * then compare sort() with std::stable_sort under the same comparator. That comparison means
 * something only while comesBefore is a strict weak order, so a separate test checks this with NaN
 * and infinite dates. The builders reuse a few ids on purpose, which makes ties and twins common.
 * No state is shared between the tests.
 */
#include "kit/model/task_selection.hpp"

#include "model/model_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace rede {
namespace {

using test::minimalTask;
using test::protocolErrorOf;

// The agent is read from the part of the id before the colon, and before the id is moved away. The
// optional is dereferenced unchecked, so the prefix must name a known agent.
RedeTask task(std::string id, std::string status, double updatedUnix) {
    const Agent agent = *agentFromRawValue(id.substr(0, id.find(':')));
    RedeTask t = minimalTask(std::move(id), agent, std::move(status));
    t.updatedAt = Date::fromUnix(updatedUnix);
    if (t.status == "waiting_input") t.waiting = Waiting{Waiting::Kind::question, "?"};
    if (t.status == "failed") t.error = TaskFailure{"boom", std::nullopt};
    return t;
}

std::vector<std::string> idsOf(const std::vector<RedeTask>& tasks) {
    std::vector<std::string> ids;
    for (const RedeTask& t : tasks) ids.push_back(t.id);
    return ids;
}

TEST(TaskSelection, Priority) {
    // "paused" and the empty status share rank 2 with "unknown", so they sort behind running tasks
    // but ahead of queued and finished ones.
    for (auto [status, priority] : {std::pair{"waiting_input", 0}, std::pair{"running", 1}, std::pair{"unknown", 2},
                                    std::pair{"paused", 2}, std::pair{"", 2}, std::pair{"queued", 3},
                                    std::pair{"done", 4}, std::pair{"failed", 4}, std::pair{"cancelled", 4}}) {
        EXPECT_EQ(TaskSelection::priority(task("codex:00000001", status, 0)), priority) << status;
    }
}

TEST(TaskSelection, OrderByPriorityThenNewestThenID) {
    const std::vector<RedeTask> shuffled{
        task("codex:000000f0", "failed", 100),  // terminal, older
        task("codex:000000d0", "done", 200),    // terminal, newer than the failed one
        task("codex:000000a2", "running", 500), // running, same time as a1: id decides
        task("codex:000000a1", "running", 500),
        task("claude:000000b0", "paused", 300), // shares priority 2 with unknown
        task("codex:000000c0", "unknown", 400),
        task("codex:000000e0", "queued", 900),
        task("codex:00000099", "waiting_input", 1), // oldest, but needs the user
        task("codex:000000a0", "running", 600),
    };
    // Rank decides first: 0 for 99, 1 for the three running tasks, 2 for c0 and b0, 3 for e0, 4
    // for d0 and f0. Within a rank the newer date wins, so a0 at 600 precedes a1 and a2 at 500,
    // which fall back to the id. The queued task at 900 is the newest of all and still comes
    // seventh.
    EXPECT_EQ(idsOf(TaskSelection::sorted(shuffled)),
              (std::vector<std::string>{"codex:00000099", "codex:000000a0", "codex:000000a1", "codex:000000a2",
                                        "codex:000000c0", "claude:000000b0", "codex:000000e0", "codex:000000d0",
                                        "codex:000000f0"}));

    // Equal keys keep their input order.
    RedeTask first = task("codex:00000001", "done", 5);
    RedeTask second = first;
    first.title = "first";
    second.title = "second";
    std::vector<RedeTask> twins{first, second};
    TaskSelection::sort(twins);
    EXPECT_EQ(twins[0].title, "first");
    EXPECT_EQ(twins[1].title, "second");
}

TEST(TaskSelection, ComparatorIsAStrictWeakOrderEvenWithNaNDates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<RedeTask> tasks;
    int n = 0;
    // Eight dates times two statuses give 16 tasks, and the ids repeat after five, so the 4096
    // triples below mix equal and different ranks, dates and ids.
    for (double when : {nan, -inf, -1.0, 0.0, -0.0, 5.0, inf, nan}) {
        for (const char* status : {"running", "done"}) {
            char id[16];
            std::snprintf(id, sizeof id, "codex:%08x", n++ % 5);
            RedeTask t = task(id, status, 0);
            t.updatedAt = Date{when};
            tasks.push_back(t);
        }
    }
    const auto less = TaskSelection::comesBefore;
    // Two tasks are equivalent when neither comes first. A bare < on doubles breaks this relation:
    // NaN would be equivalent to both 1 and 2 while 1 is still less than 2, and sorting with such
    // a comparator is undefined behaviour.
    const auto equivalent = [&](const RedeTask& a, const RedeTask& b) { return !less(a, b) && !less(b, a); };
    for (const auto& a : tasks) {
        EXPECT_FALSE(less(a, a));
        for (const auto& b : tasks) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const auto& c : tasks) {
                EXPECT_FALSE(less(a, b) && less(b, c) && !less(a, c));
                EXPECT_FALSE(equivalent(a, b) && equivalent(b, c) && !equivalent(a, c));
            }
        }
    }
    // A NaN date sorts with the oldest, and finite dates keep newest first.
    const auto sorted = TaskSelection::sorted({task("codex:00000003", "running", 1),
                                               [&] {
                                                   RedeTask t = task("codex:00000001", "running", 0);
                                                   t.updatedAt = Date{nan};
                                                   return t;
                                               }(),
                                               task("codex:00000002", "running", 2)});
    // The NaN task has the lowest id and still ends last, so its place comes from the date and not
    // from the id tie-break.
    EXPECT_EQ(idsOf(sorted), (std::vector<std::string>{"codex:00000002", "codex:00000003", "codex:00000001"}));
}

// One of `ids` ids (so twins are likely) with any status, updated up to
// `seconds` ago. Drawn one after the other, so a seed means the same lists
// under every compiler.
RedeTask randomTask(std::mt19937& random, unsigned ids, unsigned seconds) {
    static const char* const statuses[] = {"running", "waiting_input", "queued", "unknown", "done", "paused"};
    char id[16];
    std::snprintf(id, sizeof id, "codex:%08x", static_cast<unsigned>(random() % ids));
    const char* status = statuses[random() % 6];
    // The draw is used as the Unix time itself: with `seconds` at 4 the dates are 0 to 3, and a
    // larger draw means a newer task.
    const auto ago = static_cast<double>(random() % seconds);
    return task(id, status, ago);
}

// sort() moves tasks along the cycles of a permutation; it must land every
// task exactly where a plain stable sort by comesBefore puts it, twins included.
TEST(TaskSelection, SortEqualsAStableSortByTheComparator) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<RedeTask> tasks;
        const int count = std::uniform_int_distribution(0, 40)(random);
        for (int i = 0; i < count; ++i) {
            // Six ids, five different priorities and four dates make 120 possible keys, so a list
            // of up to 40 tasks often holds twins.
            tasks.push_back(randomTask(random, 6, 4));
            tasks.back().title = std::to_string(i); // tells twins apart
        }
        auto expected = tasks;
        std::stable_sort(expected.begin(), expected.end(), TaskSelection::comesBefore);
        TaskSelection::sort(tasks);
        EXPECT_EQ(tasks, expected);
    }
}

// Lists made of a few runs already in order (as merged sources arrive) take
// the merging path; twins across runs and NaN dates must still land where a
// stable sort puts them.
TEST(TaskSelection, SortOfRunsInOrderEqualsAStableSort) {
    std::mt19937 random(23);
    for (int round = 0; round < 200; ++round) {
        std::vector<RedeTask> tasks;
        const int runs = std::uniform_int_distribution(1, 6)(random);
        for (int run = 0; run < runs; ++run) {
            std::vector<RedeTask> part;
            const int count = std::uniform_int_distribution(0, 60)(random);
            for (int i = 0; i < count; ++i) {
                part.push_back(randomTask(random, 12, 5));
                if (random() % 10 == 0) part.back().updatedAt = Date{std::numeric_limits<double>::quiet_NaN()};
                // The title is given before the run is sorted and is unique in the whole list, as
                // in "2.17" for the eighteenth task drawn for the third run, so it identifies a
                // task wherever it lands.
                part.back().title = std::to_string(run) + "." + std::to_string(i);
            }
            std::stable_sort(part.begin(), part.end(), TaskSelection::comesBefore);
            tasks.insert(tasks.end(), part.begin(), part.end());
        }
        auto expected = tasks;
        std::stable_sort(expected.begin(), expected.end(), TaskSelection::comesBefore);

        // A key may carry a priority other than its task's own.
        std::vector<TaskSelection::SortKey> keys;
        for (const RedeTask& t : tasks) {
            // Paused tasks get 4 here instead of their own 2, which puts their keys among the done
            // ones. A key sort that recomputed the priority from the task would give a different
            // order.
            keys.push_back(TaskSelection::sortKey(t, t.status == "paused" ? 4 : TaskSelection::priority(t)));
        }
        auto expectedKeys = keys;
        std::stable_sort(expectedKeys.begin(), expectedKeys.end(), TaskSelection::keyComesBefore);
        TaskSelection::sort(keys);
        ASSERT_EQ(keys.size(), expectedKeys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].task, expectedKeys[i].task) << i;

        // Titles tell the tasks apart; a NaN date never equals itself.
        const auto titles = [](const std::vector<RedeTask>& list) {
            std::vector<std::string> out;
            for (const RedeTask& t : list) out.push_back(t.title);
            return out;
        };
        TaskSelection::sort(tasks);
        EXPECT_EQ(titles(tasks), titles(expected));
    }
}

TEST(TaskSelection, SelectKeepsThirtyAndCountsUnfinishedLeftOut) {
    // Thirty tasks waiting for the user, then one more that sorts last.
    std::vector<RedeTask> thirty;
    for (int i = 0; i < 30; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "codex:%08x", i);
        // The dates rise with i, so the newest is number 29, which is 1d in hex and must come out
        // first.
        thirty.push_back(task(id, "waiting_input", 1000 + i));
    }
    const auto selectWith = [&](RedeTask last) {
        std::vector<RedeTask> all = thirty;
        all.insert(all.begin() + 7, std::move(last)); // input position does not matter
        return TaskSelection::select(all);
    };
    for (auto [status, more] :
         {std::pair{"done", 0}, std::pair{"failed", 0}, std::pair{"cancelled", 0}, std::pair{"unknown", 1},
          std::pair{"paused", 1}, std::pair{"queued", 1}, std::pair{"running", 1}, std::pair{"waiting_input", 1}}) {
        // With date 1 this task is older than the other thirty, so it is the one cut off even as
        // "waiting_input", where the ranks tie. `more` counts it unless its status is done, failed
        // or cancelled.
        const auto selection = selectWith(task("claude:ffffffff", status, 1));
        ASSERT_EQ(selection.tasks.size(), 30u) << status;
        EXPECT_EQ(selection.more, more) << status;
        EXPECT_EQ(selection.tasks.front().id, "codex:0000001d") << status; // newest first
        for (const RedeTask& kept : selection.tasks) EXPECT_NE(kept.id, "claude:ffffffff") << status;
    }

    // Below the limit nothing is cut, so `more` stays 0 and the result is just the ordered list:
    // running at rank 1 before done at rank 4.
    const auto few = TaskSelection::select(
        std::vector<RedeTask>{task("codex:00000001", "done", 1), task("codex:00000002", "running", 1)});
    EXPECT_EQ(idsOf(few.tasks), (std::vector<std::string>{"codex:00000002", "codex:00000001"}));
    EXPECT_EQ(few.more, 0);
    EXPECT_TRUE(TaskSelection::select({}).tasks.empty());
}

TEST(TaskSelection, FocusTarget) {
    const std::vector<RedeTask> tasks{task("codex:0123abcd", "running", 1), task("claude:0123abcd", "running", 1),
                                      task("claude:89abcdef", "running", 1)};
    // The outcome holds either the id to return or the code of the error to throw, and the type it
    // holds picks the check below.
    struct Row {
        std::optional<std::string> id, i;
        std::variant<std::string, ProtocolError::Code> outcome;
    };
    using E = ProtocolError::Code;
    // A full id is checked for its form and returned as written. A short id in `i` must match
    // exactly one task: 0123abcd matches two, deadbeef none, and 9abcdef is just the tail of one,
    // so all three end in ambiguousID. With neither field set the control is malformed.
    for (const Row& row : {
             Row{"codex:0123abcd", std::nullopt, "codex:0123abcd"},
             Row{"cursor:deadbeef", std::nullopt, "cursor:deadbeef"}, // not looked up
             Row{"codex::0123abcd", std::nullopt, "codex::0123abcd"}, // empty pieces are dropped
             Row{"codex:0123abcd:", std::nullopt, "codex:0123abcd:"},
             Row{"codex:0123ABCD", std::nullopt, E::malformed},
             Row{"claude-0123abcd", std::nullopt, E::malformed},
             Row{"codex:0123abcd:ff", std::nullopt, E::malformed},
             Row{"gemini:0123abcd", std::nullopt, E::malformed},
             Row{"codex:0123abc", std::nullopt, E::malformed},
             Row{"0123abcd", std::nullopt, E::malformed},         // a short id in the full-id field
             Row{"codex:0123abcd", "89abcdef", "codex:0123abcd"}, // id wins over i
             Row{std::nullopt, "89abcdef", "claude:89abcdef"},
             Row{std::nullopt, "0123abcd", E::ambiguousID},
             Row{std::nullopt, "deadbeef", E::ambiguousID},
             Row{std::nullopt, "9abcdef", E::ambiguousID},
             Row{std::nullopt, "codex:0123abcd", "codex:0123abcd"},
             Row{std::nullopt, "cursor:00000000", "cursor:00000000"},
             Row{std::nullopt, std::nullopt, E::malformed},
         }) {
        Control control(ControlKind::focus);
        control.id = row.id;
        control.i = row.i;
        const std::string label = row.id.value_or("-") + " / " + row.i.value_or("-");
        if (const auto* expected = std::get_if<std::string>(&row.outcome)) {
            EXPECT_EQ(TaskSelection::focusTarget(control, tasks), *expected) << label;
        } else {
            EXPECT_EQ(protocolErrorOf([&] { TaskSelection::focusTarget(control, tasks); }), std::get<E>(row.outcome))
                << label;
        }
    }
}

} // namespace
} // namespace rede
