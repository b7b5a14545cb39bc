/*
 * Feeds TaskStore snapshots, deltas, heartbeats and errors and checks what it holds afterwards.
 * The first tests use hand-built messages, mostly on a small populated store, and compare a store
 * that refused a message with a copy taken before. The last test joins the helper classes:
 * TaskGenerator changes a list of tasks, Publisher turns that list into messages by diffing it
 * against what it last sent, and the store must end up with the same data. Messages have to be
 * applied in the order they were made, because a delta, heartbeat or error must continue the
 * sequence number the store has reached.
 */
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_codec.hpp"
#include "kit/model/task_selection.hpp"
#include "kit/model/task_store.hpp"

#include "support/capturing_diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace rede {
namespace {

constexpr std::int64_t ts = 1'714'557'600;
// The receipt time equals ts, so the clock skew expected from a message is its own timestamp minus
// ts.
const Date receivedAt = Date::fromUnix(ts);
// The largest 32-bit number. The sequence continues at 1 after it, since 0 is refused.
constexpr std::uint32_t maxSeq = 4'294'967'295u;

// Waiting tasks get their detail here because the status alone is not enough: a merge that sets
// "w" as status without a waiting detail is refused as an invalid task below.
RedeTask makeTask(const std::string& id, const std::string& status, double updated = ts - 60) {
    RedeTask task;
    task.agent = *agentFromRawValue(id.substr(0, id.find(':')));
    task.id = id;
    task.title = "Refactor the parser";
    task.project = "rede";
    task.branch = "main";
    task.status = status;
    task.step = "Running tests";
    task.updatedAt = Date::fromUnix(updated);
    task.elapsedS = 42;
    if (status == "waiting_input") {
        task.waiting = Waiting{Waiting::Kind::permission, "Allow?"};
    }
    if (status == "failed") {
        task.error = TaskFailure{"Build failed", "E1"};
    }
    return task;
}

JSONValue::Object compactOf(const RedeTask& task) { return TaskCodec::compact(task); }

Message snapshot(std::uint32_t seq, const std::vector<RedeTask>& tasks) {
    return Message::snapshot(seq, tasks, std::nullopt, std::nullopt, ts);
}

Message delta(std::uint32_t seq, std::uint32_t base, std::vector<JSONValue::Object> up,
              std::vector<std::string> rm = {}) {
    return Message::delta(seq, base, std::move(up), std::move(rm), ts);
}

Message heartbeat(std::uint32_t seq) { return Message(MessageKind::heartbeat, seq, ts); }

// Applies and expects the ProtocolError `code` with the store left as it was.
void expectRejected(TaskStore& store, const Message& message, ProtocolError::Code code) {
    // The copy must be taken before apply(), so that any entry kept from a refused delta shows up
    // in the comparison. A call that returns false is reported as a failure too, and an exception
    // of another type leaves this function and fails the test.
    const TaskStore before = store;
    test::CapturingDiagnostics log;
    try {
        store.apply(message, receivedAt, log);
        ADD_FAILURE() << "applied";
    } catch (const ProtocolError& error) {
        EXPECT_EQ(error.code(), code) << error.describe();
    }
    EXPECT_EQ(store, before);
}

bool apply(TaskStore& store, const Message& message) {
    test::CapturingDiagnostics log;
    return store.apply(message, receivedAt, log);
}

TEST(TaskStore, SnapshotOnANewStore) {
    TaskStore store;
    EXPECT_EQ(store.lastAppliedSeq(), 0u);
    EXPECT_EQ(store.macName(), "Mac");

    const std::vector<RedeTask> tasks{makeTask("codex:0123abcd", "running"), makeTask("claude:0123abcd", "done")};
    const SourceHealthMap health{{"x", SourceHealth::ok}, {"c", SourceHealth::permission}};
    // Stamped 120 s after the receipt time, which gives a skew of 120. The next snapshot is
    // stamped ts and brings it back to 0.
    Message message = Message::snapshot(9, tasks, "Studio", health, ts + 120);
    message.tally = std::vector<std::int64_t>{0, 1, 1, 0, 0};
    ASSERT_TRUE(apply(store, message));
    EXPECT_EQ(store.tasks().size(), 2u);
    EXPECT_EQ(store.tasks().at("codex:0123abcd").status, "running");
    EXPECT_EQ(store.tasks().at("claude:0123abcd").status, "done");
    EXPECT_EQ(store.lastAppliedSeq(), 9u);
    EXPECT_EQ(store.more(), 0);
    EXPECT_EQ(store.inventory(), (TaskInventory{0, 1, 1, 0, 0}));
    EXPECT_EQ(store.macName(), "Studio");
    EXPECT_EQ(store.sources(), (SourceHealthMap{{"x", SourceHealth::ok}, {"c", SourceHealth::permission}}));
    EXPECT_EQ(store.clockSkew(), 120);

    // A snapshot replaces the tasks and clears an inventory it does not carry, but the name stays
    // "Studio": a missing name means unchanged.
    ASSERT_TRUE(apply(store, snapshot(10, {})));
    EXPECT_TRUE(store.tasks().empty());
    EXPECT_EQ(store.macName(), "Studio");
    EXPECT_EQ(store.inventory(), std::nullopt);
    EXPECT_EQ(store.clockSkew(), 0);
}

// A store at sequence 5 with something in every field.
TaskStore populatedStore() {
    TaskStore store;
    const std::vector<RedeTask> tasks{makeTask("codex:0000aaaa", "running"), makeTask("claude:0000aaaa", "running"),
                                      makeTask("codex:0000bbbb", "waiting_input")};
    // Two tasks share the short id 0000aaaa and one holds 0000bbbb alone, which gives later deltas
    // both an ambiguous and a unique short id to name. The early timestamp keeps the skew from
    // being zero.
    Message first = Message::snapshot(5, tasks, "Studio", SourceHealthMap{{"x", SourceHealth::ok}}, ts - 7);
    first.more = 3;
    first.tally = std::vector<std::int64_t>{1, 2, 0, 0, 0};
    test::CapturingDiagnostics log;
    EXPECT_TRUE(store.apply(first, receivedAt, log));
    return store;
}

TEST(TaskStore, EveryRejectionLeavesTheStoreAsItWas) {
    using C = ProtocolError::Code;
    // Takes the message by value and returns the changed copy, so a case can break a single field
    // of an otherwise valid message.
    auto with = [](Message message, const std::function<void(Message&)>& change) {
        change(message);
        return message;
    };
    const RedeTask fresh = makeTask("codex:0000cccc", "running");
    JSONValue::Object withoutTitle = compactOf(fresh);
    withoutTitle.erase("n");
    std::vector<RedeTask> thirtyOne;
    for (int i = 0; i < 31; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "codex:%08x", i);
        thirtyOne.push_back(makeTask(id, "done"));
    }
    // A valid change to a stored task, placed ahead of a bad entry in several cases. If entries
    // were written to the store one by one, this one would survive the rejection and the
    // comparison would fail.
    const JSONValue::Object good = {{"i", "0000bbbb"}, {"a", "x"}, {"s", "d"}};

    struct Case {
        const char* what;
        Message message;
        C code;
    };
    // The version is checked first: version 2 with an unknown kind and sequence 0 gives
    // unsupportedVersion. The store stands at 5, so a delta must be number 6 on base 5, and a
    // heartbeat or error must be number 6. A short id without an agent gives ambiguousID both when
    // two tasks hold it and when none does, because neither names a single task.
    const std::vector<Case> cases{
        {"version 2", with(heartbeat(6), [](Message& m) { m.v = 2; }), C::unsupportedVersion},
        {"version 2 of an unknown kind",
         with(heartbeat(0),
              [](Message& m) {
                  m.v = 2;
                  m.t = "bye";
              }),
         C::unsupportedVersion},
        {"sequence 0", snapshot(0, {}), C::malformed},
        {"tally of four",
         with(heartbeat(6),
              [](Message& m) {
                  m.tally = std::vector<std::int64_t>{1, 2, 3, 4};
              }),
         C::malformed},
        {"negative count",
         with(snapshot(9, {}),
              [](Message& m) {
                  m.tally = std::vector<std::int64_t>{1, 2, -3, 4, 5};
              }),
         C::malformed},
        {"snapshot without tasks", with(snapshot(9, {}), [](Message& m) { m.tasks.reset(); }), C::malformed},
        {"snapshot of 31", snapshot(9, thirtyOne), C::malformed},
        {"one task twice", snapshot(9, {fresh, fresh}), C::ambiguousID},
        {"invalid snapshot entry", with(snapshot(9, {fresh}), [&](Message& m) { m.tasks->push_back(withoutTitle); }),
         C::invalidTask},
        {"negative more in a snapshot", with(snapshot(9, {fresh}), [](Message& m) { m.more = -1; }), C::malformed},
        {"delta on an older base", delta(6, 4, {}), C::gap},
        {"delta skipping a number", delta(7, 5, {}), C::gap},
        {"delta without base", with(delta(6, 5, {}), [](Message& m) { m.base.reset(); }), C::gap},
        {"heartbeat skipping", heartbeat(8), C::gap},
        {"heartbeat repeating", heartbeat(5), C::gap},
        {"error skipping", with(heartbeat(7), [](Message& m) { m.t = "err"; }), C::gap},
        {"empty entry", delta(6, 5, {good, {}}), C::malformed},
        {"entry without i", delta(6, 5, {good, {{"a", "x"}, {"s", "d"}}}), C::malformed},
        {"entry with a numeric i", delta(6, 5, {{{"i", 12}, {"a", "x"}}}), C::malformed},
        {"short id of two tasks", delta(6, 5, {good, {{"i", "0000aaaa"}, {"s", "d"}}}), C::ambiguousID},
        {"unknown short id without agent", delta(6, 5, {{{"i", "0000dddd"}, {"s", "d"}}}), C::ambiguousID},
        {"new task missing its title", delta(6, 5, {good, withoutTitle}), C::invalidTask},
        {"merge breaks the task", delta(6, 5, {good, {{"i", "0000aaaa"}, {"a", "c"}, {"s", "w"}}}), C::invalidTask},
        {"merge drops a required key", delta(6, 5, {{{"i", "0000aaaa"}, {"a", "c"}, {"n", nullptr}}}), C::invalidTask},
        {"good delta with negative more",
         with(delta(6, 5, {good}, {"codex:0000aaaa"}),
              [](Message& m) {
                  // The entry, the removal, the tally and the health are all acceptable here; the
                  // negative count by itself must keep every one of them out of the store.
                  m.more = -2;
                  m.tally = std::vector<std::int64_t>{0, 0, 0, 0, 0};
                  m.src = SourceHealthMap{{"x", SourceHealth::error}};
              }),
         C::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskStore store = populatedStore();
        expectRejected(store, c.message, c.code);
    }

    TaskStore store = populatedStore();
    const TaskStore before = store;
    // An unknown kind at the supported version is ignored rather than refused: apply() returns
    // false and throws nothing, even with sequence 0, which makes a snapshot malformed.
    EXPECT_FALSE(apply(store, with(heartbeat(0), [](Message& m) { m.t = "bye"; })));
    EXPECT_EQ(store, before);
}

TEST(TaskStore, SequenceRules) {
    // An empty `rejected` means the step must apply and move the store to the number of its
    // message.
    struct Step {
        Message message;
        std::optional<ProtocolError::Code> rejected;
    };
    auto error = [](std::uint32_t seq) {
        Message m(MessageKind::error, seq, ts);
        m.code = "BAD_COMMAND";
        return m;
    };
    // The steps of a run share one store, and a refused step leaves its number where it was. In
    // the first run delta 5 on base 3 skips 4 and is refused, and delta 4 on base 3 then still
    // fits. After maxSeq a delta numbered 1 is refused although its base matches, so the sequence
    // wraps only through a snapshot.
    const std::vector<std::vector<Step>> runs{
        // A new store starts with a delta on base 0, or a heartbeat or error numbered 1.
        {{delta(2, 1, {}), ProtocolError::gap},
         {delta(1, 0, {}), {}},
         {heartbeat(2), {}},
         {error(3), {}},
         {delta(5, 3, {}), ProtocolError::gap},
         {delta(4, 3, {}), {}}},
        {{heartbeat(2), ProtocolError::gap}, {error(1), {}}},
        // A snapshot restarts the sequence anywhere, also backwards.
        {{snapshot(500, {}), {}},
         {heartbeat(501), {}},
         {snapshot(3, {}), {}},
         {delta(4, 3, {}), {}},
         {heartbeat(502), ProtocolError::gap}},
        // After the last number only a snapshot continues.
        {{snapshot(maxSeq - 1, {}), {}},
         {delta(maxSeq, maxSeq - 1, {}), {}},
         {heartbeat(1), ProtocolError::gap},
         {delta(1, maxSeq, {}), ProtocolError::gap},
         {delta(0, maxSeq, {}), ProtocolError::malformed},
         {snapshot(1, {}), {}},
         {heartbeat(2), {}}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        TaskStore store;
        for (std::size_t s = 0; s < runs[r].size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "run " << r << " step " << s);
            const Step& step = runs[r][s];
            if (step.rejected) {
                expectRejected(store, step.message, *step.rejected);
            } else {
                EXPECT_TRUE(apply(store, step.message));
                EXPECT_EQ(store.lastAppliedSeq(), step.message.seq);
            }
        }
    }
}

TEST(TaskStore, DeltaEntriesMergeIntoStoredTasks) {
    TaskStore store = populatedStore();
    const RedeTask codexBefore = store.tasks().at("codex:0000aaaa");
    const RedeTask claudeBefore = store.tasks().at("claude:0000aaaa");

    // Only "s": everything else is kept.
    ASSERT_TRUE(apply(store, delta(6, 5, {{{"i", "0000aaaa"}, {"a", "x"}, {"s", "d"}}})));
    RedeTask expected = codexBefore;
    expected.status = "done";
    EXPECT_EQ(store.tasks().at("codex:0000aaaa"), expected);
    EXPECT_EQ(store.tasks().at("claude:0000aaaa"), claudeBefore);

    // null removes a field; "a" picks among equal short ids.
    const JSONValue::Object clearing{{"i", "0000aaaa"}, {"a", "c"}, {"b", nullptr}, {"m", nullptr}, {"g", 250}};
    ASSERT_TRUE(apply(store, delta(7, 6, {clearing})));
    expected = claudeBefore;
    expected.branch.reset();
    expected.step.reset();
    expected.progress = 0.25;
    EXPECT_EQ(store.tasks().at("claude:0000aaaa"), expected);

    // Without "a" a short id held by one task is enough.
    ASSERT_TRUE(apply(store, delta(8, 7, {{{"i", "0000bbbb"}, {"s", "r"}, {"w", nullptr}, {"el", 99}}})));
    EXPECT_EQ(store.tasks().at("codex:0000bbbb").status, "running");
    EXPECT_EQ(store.tasks().at("codex:0000bbbb").waiting, std::nullopt);
    EXPECT_EQ(store.tasks().at("codex:0000bbbb").elapsedS, 99);

    // A complete entry with an agent and an unknown short id adds a task.
    const RedeTask added = makeTask("cursor:0000aaaa", "queued");
    test::CapturingDiagnostics log;
    JSONValue::Object addedEntry = compactOf(added);
    // Seven steps done out of five is not an error: the count is clamped to 5 with a warning,
    // which is why this call passes a log the test can read.
    addedEntry["k"] = JSONValue::Array{7, 5};
    ASSERT_TRUE(store.apply(delta(9, 8, {addedEntry}), receivedAt, log));
    EXPECT_EQ(store.tasks().at("cursor:0000aaaa").stepsDone, 5);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"Rede: clamped k.done to k.total"});
    EXPECT_EQ(store.tasks().size(), 4u);

    // Later entries see earlier ones of the same delta.
    ASSERT_TRUE(apply(
        store, delta(10, 9,
                     {{{"i", "0000cccc"}, {"a", "x"}, {"n", "New"}, {"p", "rede"}, {"s", "r"}, {"tu", ts}, {"el", 0}},
                      {{"i", "0000cccc"}, {"s", "d"}}})));
    // The second entry has no agent and resolves because the first has already added the task.
    // Against the store as it was before the delta, 0000cccc would be unknown and the delta
    // refused.
    EXPECT_EQ(store.tasks().at("codex:0000cccc").status, "done");
}

TEST(TaskStore, Removals) {
    struct Case {
        std::vector<std::string> rm;
        std::set<std::string> left;
    };
    // Unlike an update, a removal that names no task or more than one is skipped without an error.
    // The list is worked through in order: once codex:0000aaaa is gone, the short id 0000aaaa
    // means the claude task alone and removes that too.
    const std::vector<Case> cases{
        {{"codex:0000aaaa"}, {"claude:0000aaaa", "codex:0000bbbb"}},
        {{"0000aaaa"}, {"codex:0000aaaa", "claude:0000aaaa", "codex:0000bbbb"}}, // shared: neither
        {{"0000bbbb"}, {"codex:0000aaaa", "claude:0000aaaa"}},
        {{"codex:0000ffff", "ffff"}, {"codex:0000aaaa", "claude:0000aaaa", "codex:0000bbbb"}},
        {{"codex:0000aaaa", "0000aaaa"}, {"codex:0000bbbb"}}, // the second now names one task
    };
    for (const Case& c : cases) {
        TaskStore store = populatedStore();
        ASSERT_TRUE(apply(store, delta(6, 5, {}, c.rm)));
        std::set<std::string> left;
        for (const auto& [id, task] : store.tasks()) {
            left.insert(id);
        }
        EXPECT_EQ(left, c.left) << ::testing::PrintToString(c.rm);
    }
}

TEST(TaskStore, WhatEachKindKeeps) {
    TaskStore store = populatedStore();

    // A heartbeat merges its health map key by key, so "c" is added and "x" stays. It carries no
    // count or tally here, and the stored ones are kept.
    Message beat = heartbeat(6);
    beat.src = SourceHealthMap{{"c", SourceHealth::permission}};
    ASSERT_TRUE(apply(store, beat));
    EXPECT_EQ(store.sources(), (SourceHealthMap{{"x", SourceHealth::ok}, {"c", SourceHealth::permission}}));
    EXPECT_EQ(store.more(), 3);
    EXPECT_EQ(store.inventory(), (TaskInventory{1, 2, 0, 0, 0}));
    EXPECT_EQ(store.macName(), "Studio");
    EXPECT_EQ(store.tasks().size(), 3u);

    Message change = delta(7, 6, {});
    // An explicit 0 replaces the stored 3, whereas a message without a count leaves it alone, as
    // the heartbeat above did.
    change.more = 0;
    change.tally = std::vector<std::int64_t>{0, 0, 0, 0, 9};
    change.src = SourceHealthMap{{"x", SourceHealth::error}};
    change.mac = "Laptop";
    ASSERT_TRUE(apply(store, change));
    EXPECT_EQ(store.more(), 0);
    EXPECT_EQ(store.inventory(), (TaskInventory{0, 0, 0, 0, 9}));
    EXPECT_EQ(store.sources(), (SourceHealthMap{{"x", SourceHealth::error}, {"c", SourceHealth::permission}}));
    EXPECT_EQ(store.macName(), "Laptop");

    // A snapshot replaces the health map instead of merging it, so "c" disappears. The count and
    // tally it does not carry fall back to 0 and to no inventory.
    Message again = snapshot(100, {});
    again.src = SourceHealthMap{{"x", SourceHealth::ok}};
    ASSERT_TRUE(apply(store, again));
    EXPECT_EQ(store.sources(), (SourceHealthMap{{"x", SourceHealth::ok}}));
    EXPECT_EQ(store.more(), 0);
    EXPECT_EQ(store.inventory(), std::nullopt);
}

// The Mac's side of the stream, as the publication rules build it: at most 30
// tasks in selection order, compact dictionaries diffed against what was last
// sent, snapshots, deltas and heartbeats on one sequence.
class Publisher {
public:
    // `firstSeq` counts as already used: the first message is numbered one higher.
    explicit Publisher(std::uint32_t firstSeq) : seq_(firstSeq) {}

    // Starts a new baseline: the remembered tasks are cleared and filled from this selection, and
    // later deltas are diffed against them. The message must reach the store, or the next delta
    // would build on data the store lacks.
    Message snapshotOf(const std::vector<RedeTask>& tasks, const SourceHealthMap& health,
                       const std::vector<std::int64_t>& tally) {
        const auto selection = TaskSelection::select(tasks);
        // After the last number comes 1 and not 0, since the store refuses a snapshot numbered 0.
        seq_ = seq_ == maxSeq ? 1 : seq_ + 1;
        Message message = Message::snapshot(seq_, selection.tasks, "Mac", health, ts);
        message.why = "periodic";
        message.more = selection.more;
        message.tally = tally;
        lastTasks_.clear();
        for (const RedeTask& task : selection.tasks) {
            lastTasks_[task.id] = TaskCodec::compact(task);
        }
        lastHealth_ = health;
        lastMore_ = selection.more;
        lastTally_ = tally;
        return message;
    }

    // Nothing when no change matters to the phone.
    std::optional<Message> deltaOf(const std::vector<RedeTask>& tasks, const SourceHealthMap& health,
                                   const std::vector<std::int64_t>& tally) {
        // The store accepts no delta after maxSeq, so the state goes out as a snapshot, which may
        // restart at 1. This happens even when nothing has changed.
        if (seq_ == maxSeq) {
            return snapshotOf(tasks, health, tally);
        }
        const auto selection = TaskSelection::select(tasks);
        std::map<std::string, JSONValue::Object> current;
        for (const RedeTask& task : selection.tasks) {
            current[task.id] = TaskCodec::compact(task);
        }
        // Covers changes that add nothing to `up`: without this flag a new tally or a removed task
        // would yield no message.
        bool urgent = health != lastHealth_ || selection.more != lastMore_ || tally != lastTally_;
        std::vector<JSONValue::Object> up;
        std::vector<std::string> sentIDs;
        for (const RedeTask& task : selection.tasks) {
            const JSONValue::Object& now = current[task.id];
            const auto last = lastTasks_.find(task.id);
            // A task that was not in the last selection goes out whole, because the store needs
            // all the required keys to add it.
            if (last == lastTasks_.end()) {
                urgent = true;
                up.push_back(now);
                sentIDs.push_back(task.id);
                continue;
            }
            // Collects what differs from the form last sent. A key that has gone is sent as null,
            // because the store would keep a key that is merely absent: when a branch goes from
            // "main" to none, this becomes {"b": null}.
            JSONValue::Object changed;
            for (const auto& [key, value] : now) {
                const auto old = last->second.find(key);
                if (old == last->second.end() || !(old->second == value)) {
                    changed[key] = value;
                }
            }
            for (const auto& [key, value] : last->second) {
                if (!now.contains(key)) {
                    changed[key] = nullptr;
                }
            }
            for (const char* key : {"s", "w", "e"}) {
                if (changed.contains(key)) {
                    urgent = true;
                }
            }
            const auto isClockKey = [](const auto& entry) { return entry.first == "tu" || entry.first == "el"; };
            // all_of is true for an empty range, so an unchanged task is skipped here as well as
            // one whose clock alone moved. The check must come before "i" and "a" are added, or it
            // would not hold for either.
            if (std::ranges::all_of(changed, isClockKey)) {
                continue;
            }
            // Without the agent, a short id shared by two tasks would make the store refuse the
            // whole delta.
            changed["i"] = now.at("i");
            changed["a"] = now.at("a");
            up.push_back(std::move(changed));
            sentIDs.push_back(task.id);
        }
        std::vector<std::string> removed;
        for (const auto& [id, dictionary] : lastTasks_) {
            // A task counts as removed when it leaves the selection, which also happens when
            // others push it out of the first thirty.
            if (!current.contains(id)) {
                removed.push_back(id);
                urgent = true;
            }
        }
        if (up.empty() && !urgent) {
            return std::nullopt;
        }
        const std::uint32_t base = seq_;
        seq_ = base + 1;
        Message message = Message::delta(seq_, base, std::move(up), removed, ts);
        // A part that has not changed is left out, and the store then keeps the value it has.
        if (health != lastHealth_) {
            message.src = health;
        }
        if (selection.more != lastMore_) {
            message.more = selection.more;
        }
        if (tally != lastTally_) {
            message.tally = tally;
        }
        for (const std::string& id : removed) {
            lastTasks_.erase(id);
        }
        // The baseline moves just for the tasks that were sent. One skipped for a clock change
        // keeps its old "tu" and "el", so its next real change is diffed against what the store
        // holds and carries the new clock values along.
        for (const std::string& id : sentIDs) {
            lastTasks_[id] = current[id];
        }
        lastHealth_ = health;
        lastMore_ = selection.more;
        lastTally_ = tally;
        return message;
    }

    // A heartbeat numbered 1 after maxSeq would be a gap to the store, so a caller must check
    // seqExhausted() first. The baseline stays as it is, and pending task changes wait for the
    // next delta or snapshot.
    Message heartbeat() {
        seq_ = seq_ == maxSeq ? 1 : seq_ + 1;
        return Message(MessageKind::heartbeat, seq_, ts);
    }

    // What the phone should hold: the selected tasks as last sent. A change of
    // only "tu" and "el" is not sent by itself, so those two may lag.
    const std::map<std::string, JSONValue::Object>& lastTasks() const { return lastTasks_; }
    std::int64_t lastMore() const { return lastMore_; }
    const SourceHealthMap& lastHealth() const { return lastHealth_; }
    const std::vector<std::int64_t>& lastTally() const { return lastTally_; }
    std::uint32_t seq() const { return seq_; }
    bool seqExhausted() const { return seq_ == maxSeq; }

private:
    std::uint32_t seq_;
    std::map<std::string, JSONValue::Object> lastTasks_;
    SourceHealthMap lastHealth_;
    std::int64_t lastMore_ = 0;
    std::vector<std::int64_t> lastTally_;
};

// Makes repeatable random tasks and changes. The output of the 64-bit Mersenne Twister is fixed by
// the standard while that of the library's distributions is not, so the draws are reduced with a
// plain modulo.
class TaskGenerator {
public:
    explicit TaskGenerator(std::uint64_t seed) : random_(seed) {}

    // Gives 0 to n - 1. n must not be 0, so a caller checks that a list is not empty before
    // drawing an index into it.
    std::uint64_t below(std::uint64_t n) { return random_() % n; }
    bool coin() { return below(2) == 0; }
    template <typename Array>
    typename Array::value_type pick(const Array& options) {
        return options[below(options.size())];
    }
    template <typename T>
    std::optional<T> maybe(T value) {
        // The caller builds the value before the coin is tossed, so draws made for it are used up
        // even when the result is empty.
        return coin() ? std::optional<T>(std::move(value)) : std::nullopt;
    }

    RedeTask fresh() {
        char id[32];
        // A small pool of short ids, so agents share them often. Each draw is
        // a statement of its own: a seed must mean the same run under every compiler.
        const std::string agent(rawValue(pick(allAgents)));
        // The factors 0 to 23 give 00000000, 00001111 and so on up to 00018887. The agent in front
        // makes the full ids differ where the numbers are equal.
        const auto number = static_cast<unsigned>(below(24)) * 0x1111u;
        std::snprintf(id, sizeof id, "%s:%08x", agent.c_str(), number);
        RedeTask task;
        task.agent = *agentFromRawValue(std::string_view(id).substr(0, std::string_view(id).find(':')));
        task.id = id;
        task.title = pick(std::array<std::string, 3>{"Fix login", "重构解析器", "👩‍💻 ship it"});
        task.project = pick(std::array<std::string, 2>{"rede", "web"});
        const auto seconds = static_cast<double>(below(100000));
        const auto quarters = static_cast<double>(below(4));
        task.updatedAt = Date::fromUnix(ts - seconds - 0.25 * quarters);
        task.status = "running";
        mutate(task);
        return task;
    }

    // One random change to one field, keeping the task valid.
    void mutate(RedeTask& task) {
        // Two of ten draws change the status, one goes to each of the cases 2 to 7, and the last
        // two fall to the default, so about a fifth of the changes move the clock.
        switch (below(10)) {
        case 0:
        case 1: {
            task.status = pick(std::array<std::string, 8>{"queued", "running", "waiting_input", "done", "failed",
                                                          "cancelled", "unknown", "paused"});
            break;
        }
        case 2:
            task.branch = maybe("feature/" + std::to_string(below(3)));
            break;
        case 3:
            task.step = maybe("Step " + std::to_string(below(5)));
            break;
        case 4:
            task.progress = maybe(static_cast<double>(below(1001)) / 1000.0);
            break;
        case 5:
            // The two counts are drawn separately, so 5 done of 2, or a count without a total, can
            // occur. The test expands the expected form as well, which clamps both sides alike.
            task.stepsDone = maybe(static_cast<std::int64_t>(below(6)));
            task.stepsTotal = maybe(static_cast<std::int64_t>(below(6)));
            break;
        case 6:
            task.source = pick(std::array<std::optional<std::string>, 4>{std::nullopt, "log", "hook", "ide"});
            break;
        case 7:
            task.startedAt = maybe(Date::fromUnix(ts - 200000.0));
            task.finishedAt = maybe(Date::fromUnix(ts - static_cast<double>(below(50))));
            break;
        default: // the clock moves on: only "tu" and "el" change
            task.updatedAt = Date{task.updatedAt.sinceReference + static_cast<double>(1 + below(30))};
            task.elapsedS += static_cast<std::int64_t>(below(30));
            break;
        }
        // The detail is settled after the status, because the store refuses a waiting task without
        // one. Once the status has moved on, an old detail is dropped with a chance of one in four
        // per change, so its removal often travels later than the status.
        if (task.status == "waiting_input" && !task.waiting) {
            task.waiting = Waiting{pick(std::array<Waiting::Kind, 3>{Waiting::Kind::permission, Waiting::Kind::question,
                                                                     Waiting::Kind::review}),
                                   "Allow " + std::to_string(below(9)) + "?"};
        } else if (task.status != "waiting_input" && coin() && coin()) {
            task.waiting.reset();
        }
        if (task.status == "failed" && !task.error) {
            // Braced initialisation evaluates from left to right, which fixes the order of the
            // draws for the message and the code; function arguments would leave it open.
            task.error = TaskFailure{"Exit " + std::to_string(below(9)), maybe("E" + std::to_string(below(9)))};
        } else if (task.status != "failed" && coin() && coin()) {
            task.error.reset();
        }
    }

private:
    std::mt19937_64 random_;
};

TEST(TaskStore, FollowsAPublisherThroughRandomChanges) {
    TaskGenerator gen(1105);
    // Three hundred messages use up the numbers to maxSeq, and the one after them has to be a
    // snapshot numbered 1.
    Publisher publisher(maxSeq - 300); // the run wraps the sequence
    TaskStore store;
    test::CapturingDiagnostics log;
    std::vector<RedeTask> macTasks;
    SourceHealthMap health{{"x", SourceHealth::ok}, {"c", SourceHealth::ok}, {"u", SourceHealth::off}};
    std::vector<std::int64_t> tally{0, 0, 0, 0, 0};
    int snapshots = 0;
    int deltas = 0;
    int removals = 0;

    ASSERT_TRUE(store.apply(publisher.snapshotOf(macTasks, health, tally), receivedAt, log));
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const auto changes = gen.below(4);
        for (std::uint64_t c = 0; c < changes; ++c) {
            const auto what = gen.below(10);
            // The limit of 45 lies above thirty, so the selection can overflow and `more` can rise
            // above 0. At the limit, draws 0 to 2 fall through to the erase branch, which shrinks
            // the list again.
            if (what < 3 && macTasks.size() < 45) {
                RedeTask task = gen.fresh();
                // The pool of ids is small, so a fresh task may repeat one. It is dropped then,
                // since a snapshot holding the same id twice is refused.
                if (std::ranges::none_of(macTasks, [&](const RedeTask& t) { return t.id == task.id; })) {
                    macTasks.push_back(std::move(task));
                }
            } else if (what < 4 && !macTasks.empty()) {
                macTasks.erase(macTasks.begin() + static_cast<std::ptrdiff_t>(gen.below(macTasks.size())));
            } else if (what < 5) {
                health[gen.pick(std::array<std::string, 3>{"x", "c", "u"})] = gen.pick(std::array<SourceHealth, 4>{
                    SourceHealth::ok, SourceHealth::off, SourceHealth::permission, SourceHealth::error});
            } else if (what < 6) {
                tally[gen.below(5)] = static_cast<std::int64_t>(gen.below(40));
            } else if (!macTasks.empty()) {
                gen.mutate(macTasks[gen.below(macTasks.size())]);
            }
        }

        // About one round in twenty asks for a snapshot and one for a heartbeat; the others ask
        // for a delta. When the numbers are used up, a heartbeat gives way to deltaOf(), which
        // returns a snapshot.
        const auto kind = gen.below(20);
        std::optional<Message> message;
        if (kind == 0) {
            message = publisher.snapshotOf(macTasks, health, tally);
        } else if (kind == 1 && !publisher.seqExhausted()) {
            message = publisher.heartbeat();
        } else {
            message = publisher.deltaOf(macTasks, health, tally);
        }
        if (!message) {
            continue;
        }
        snapshots += message->t == "snap";
        deltas += message->t == "dlt";
        removals += message->rm.has_value();
        bool applied = false;
        // A refused message throws and an unknown kind returns false, so the two are asserted
        // separately.
        ASSERT_NO_THROW(applied = store.apply(*message, receivedAt, log));
        ASSERT_TRUE(applied);

        // The phone holds exactly what was last sent.
        ASSERT_EQ(store.lastAppliedSeq(), publisher.seq());
        ASSERT_EQ(store.tasks().size(), publisher.lastTasks().size());
        for (const auto& [id, sent] : publisher.lastTasks()) {
            const auto held = store.tasks().find(id);
            ASSERT_NE(held, store.tasks().end()) << id;
            ASSERT_EQ(held->second, TaskCodec::expand(sent, log)) << JSONValue(sent).serialized();
        }
        ASSERT_EQ(store.more(), publisher.lastMore());
        ASSERT_EQ(store.sources(), publisher.lastHealth());
        ASSERT_EQ(store.inventory(), TaskInventory::fromTally(publisher.lastTally()));
        // A heartbeat does not publish this round's changes, so the current selection may already
        // be ahead of the store.
        if (message->t == "hb") {
            continue;
        }
        // After a snapshot or delta that is the current selection, every field
        // but the clock fields (which alone are not worth a message) current.
        const auto selection = TaskSelection::select(macTasks);
        ASSERT_EQ(store.tasks().size(), selection.tasks.size());
        for (const RedeTask& task : selection.tasks) {
            const auto held = store.tasks().find(task.id);
            ASSERT_NE(held, store.tasks().end()) << task.id;
            JSONValue::Object expected = TaskCodec::compact(task);
            const JSONValue::Object& sent = publisher.lastTasks().at(task.id);
            // The clock keys come from the form last sent, because a task whose clock alone moved
            // was not sent again and the store still holds the older values.
            expected["tu"] = sent.at("tu");
            expected["el"] = sent.at("el");
            ASSERT_EQ(held->second, TaskCodec::expand(expected, log)) << task.id;
        }
        ASSERT_EQ(store.more(), selection.more);
        ASSERT_EQ(store.sources(), health);
        ASSERT_EQ(store.inventory(), TaskInventory::fromTally(tally));
    }
    // The run covered what it is meant to cover.
    EXPECT_GT(snapshots, 20);
    EXPECT_GT(deltas, 500);
    EXPECT_GT(removals, 20);
    // The numbers start near four billion, so one below 2000 at the end shows that the sequence
    // has wrapped.
    EXPECT_LT(publisher.seq(), 2000u);
}

} // namespace
} // namespace rede
