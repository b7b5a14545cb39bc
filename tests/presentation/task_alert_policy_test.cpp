/*
 * Feeds lists of tasks to the alert policy and checks which haptics and notifications come back.
 * The policy compares each task's status with the one it last recorded, and gathers finished tasks
 * into one open batch per agent. Both memories last between calls, so within a fixture test the
 * order of the evaluate calls matters, while the table test makes a new policy for each row. Time
 * and randomness are passed in, which makes deadlines and identifiers repeatable. The last tests
 * cover the body texts, batches restored from outside and the keyed form of the settings.
 */
#include "kit/model/protocol_error.hpp"
#include "kit/presentation/task_alert_policy.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace rede {
namespace {

using testing::makeTask;

// Seconds since the Unix epoch. Tests write times as offsets from it, so no result depends on the
// clock.
constexpr double t0 = 1'714'557'600;

// Counts up, so every UUID differs and runs are repeatable.
class CountingRandom final : public crypto::Random {
public:
    // Carries on where the last call stopped, which is what makes two UUIDs differ. The counter is
    // one byte and wraps from 255 to 0, so sixteen fills of 16 bytes are distinct before the
    // sequence repeats.
    void fill(std::span<std::uint8_t> out) override {
        for (std::uint8_t& byte : out) {
            byte = next_++;
        }
    }

private:
    std::uint8_t next_ = 0;
};

using Evaluation = TaskAlertPolicy::Evaluation;

// GoogleTest builds a new fixture for each test, so the policy starts with no recorded status and
// no batch; within a test, both build up from call to call.
class AlertPolicyTest : public ::testing::Test {
protected:
    TaskAlertEffects evaluate(const std::vector<RedeTask>& tasks, double at, Evaluation how = {}) {
        return policy.effects(tasks, how, Date::fromUnix(at), random);
    }

    TaskAlertPolicy policy;
    CountingRandom random;
};

// Canonical upper-case text of a random (version 4) UUID.
bool isUpperCaseUUID(std::string_view text) {
    // The size is checked first, so the indexes below stay in range. In the 8-4-4-4-12 layout
    // position 14 opens the third group with the version, and position 19 opens the fourth with
    // the variant, whose top bits 10 leave 8, 9, A or B.
    if (text.size() != 36 || text[14] != '4' || std::string_view("89AB").find(text[19]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::vector<TaskAlertKind> kindsOf(const std::vector<TaskAlert>& alerts) {
    std::vector<TaskAlertKind> kinds;
    for (const TaskAlert& alert : alerts) {
        kinds.push_back(alert.kind);
    }
    return kinds;
}

// An alert needs a status that differs from the recorded one and a kind that is switched on. In
// the foreground it becomes a haptic, which the desk silences unless deskHaptics is set; in the
// background it becomes a notification, on the desk or not. A task with no record counts as
// changed, but under unseenWaitingOnly it alerts just for waiting.
TEST(TaskAlertPolicyTable, TransitionsToEffects) {
    using K = TaskAlertKind;
    TaskAlertSettings doneOff;
    doneOff.done = false;
    TaskAlertSettings failedOff;
    failedOff.failed = false;
    TaskAlertSettings waitingOff;
    waitingOff.waiting = false;
    TaskAlertSettings deskHaptics;
    deskHaptics.deskHaptics = true;
    struct Row {
        const char* what;
        std::optional<std::string> before;
        std::string after;
        Evaluation how;
        std::vector<K> haptics;
        std::vector<K> notifications;
    };
    const std::vector<Row> rows{
        {"new waiting", std::nullopt, "waiting_input", {}, {}, {K::waiting}},
        {"new done", std::nullopt, "done", {}, {}, {K::done}},
        {"new failed", std::nullopt, "failed", {}, {}, {K::failed}},
        {"new running", std::nullopt, "running", {}, {}, {}},
        {"new done, unseen waiting only", std::nullopt, "done", {.unseenWaitingOnly = true}, {}, {}},
        {"new failed, unseen waiting only", std::nullopt, "failed", {.unseenWaitingOnly = true}, {}, {}},
        {"new waiting, unseen waiting only",
         std::nullopt,
         "waiting_input",
         {.unseenWaitingOnly = true},
         {},
         {K::waiting}},
        {"seen, unseen waiting only", "running", "done", {.unseenWaitingOnly = true}, {}, {K::done}},
        {"running stays running", "running", "running", {}, {}, {}},
        {"running to done", "running", "done", {}, {}, {K::done}},
        {"done stays done", "done", "done", {}, {}, {}},
        {"running to failed", "running", "failed", {}, {}, {K::failed}},
        {"running to waiting", "running", "waiting_input", {}, {}, {K::waiting}},
        {"waiting to running", "waiting_input", "running", {}, {}, {}},
        {"running to cancelled", "running", "cancelled", {}, {}, {}},
        {"running to queued", "running", "queued", {}, {}, {}},
        {"running to unknown", "running", "unknown", {}, {}, {}},
        {"running to an unrecognised text", "running", "paused", {}, {}, {}},
        {"status texts match exactly", "running", "Done", {}, {}, {}},
        {"done to failed", "done", "failed", {}, {}, {K::failed}},
        {"done switched off", "running", "done", {.settings = doneOff}, {}, {}},
        {"failed switched off", "running", "failed", {.settings = failedOff}, {}, {}},
        {"waiting switched off", "running", "waiting_input", {.settings = waitingOff}, {}, {}},
        {"foreground: a haptic instead", "running", "waiting_input", {.foreground = true}, {K::waiting}, {}},
        {"foreground on the desk", "running", "done", {.foreground = true, .onDesk = true}, {}, {}},
        {"foreground on the desk with desk haptics",
         "running",
         "done",
         {.foreground = true, .onDesk = true, .settings = deskHaptics},
         {K::done},
         {}},
        {"on the desk in the background", "running", "failed", {.onDesk = true}, {}, {K::failed}},
        {"switched off entirely", "running", "done", {.enabled = false}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TaskAlertPolicy::States states;
        if (row.before) {
            states.emplace("codex:00000001", *row.before);
        }
        TaskAlertPolicy policy(states);
        CountingRandom random;
        const TaskAlertEffects effects = policy.effects(
            std::vector<RedeTask>{makeTask("codex:00000001", row.after, t0)}, row.how, Date::fromUnix(t0), random);
        EXPECT_EQ(effects.haptics, row.haptics);
        EXPECT_EQ(kindsOf(effects.notifications), row.notifications);
        // The new status is recorded even when no alert came of it: after "done switched off" the
        // record says done, so switching the kind on later brings no late alert. A policy switched
        // off entirely leaves the record as it was. "(none)" stands for a missing entry on both
        // sides.
        EXPECT_EQ(policy.states().contains("codex:00000001") ? policy.states().at("codex:00000001") : "(none)",
                  row.how.enabled ? row.after : row.before.value_or("(none)"));
    }
}

TEST_F(AlertPolicyTest, DisabledRecordsNothing) {
    const std::vector<RedeTask> tasks{makeTask("codex:00000001", "done", t0)};
    EXPECT_EQ(evaluate(tasks, t0, {.enabled = false}), TaskAlertEffects{});
    EXPECT_TRUE(policy.states().empty());
    // With nothing recorded by the disabled call, the same task is still new here and alerts.
    EXPECT_EQ(kindsOf(evaluate(tasks, t0).notifications), std::vector<TaskAlertKind>{TaskAlertKind::done});
}

TEST_F(AlertPolicyTest, FirstLookRecordsEveryStatus) {
    const std::vector<RedeTask> tasks{
        makeTask("codex:00000003", "failed", t0),
        makeTask("codex:00000001", "done", t0),
        makeTask("codex:00000002", "waiting_input", t0),
    };
    // Just the waiting task alerts, but the done and failed ones are recorded too, so they count
    // as seen in the next evaluation and stay silent until their status changes.
    const auto effects = evaluate(tasks, t0, {.unseenWaitingOnly = true});
    ASSERT_EQ(effects.notifications.size(), 1u);
    EXPECT_EQ(effects.notifications[0].taskID, "codex:00000002");
    EXPECT_EQ(policy.states().size(), 3u);
}

// The order is that of the whole id and not of the list: "claude:" sorts before "codex:", then
// 0000000a before 0000000c. The failed task comes first in the list and last in the alerts.
TEST_F(AlertPolicyTest, AlertsComeInIdOrder) {
    const std::vector<RedeTask> tasks{
        makeTask("codex:0000000c", "failed", t0),
        makeTask("claude:0000000b", "waiting_input", t0),
        makeTask("codex:0000000a", "waiting_input", t0),
    };
    const auto effects = evaluate(tasks, t0, {.foreground = true});
    EXPECT_EQ(effects.haptics,
              (std::vector<TaskAlertKind>{TaskAlertKind::waiting, TaskAlertKind::waiting, TaskAlertKind::failed}));
    // A fresh policy, because the fixture's has recorded these statuses by now and would return
    // nothing.
    const auto background = TaskAlertPolicy().effects(tasks, {}, Date::fromUnix(t0), random);
    std::vector<std::string> ids;
    for (const TaskAlert& alert : background.notifications) {
        ids.push_back(*alert.taskID);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"claude:0000000b", "codex:0000000a", "codex:0000000c"}));
}

TEST_F(AlertPolicyTest, WaitingAndFailedNotifications) {
    RedeTask waiting = makeTask("claude:00000001", "waiting_input", t0);
    waiting.waiting = Waiting{Waiting::Kind::permission, "Run rm -rf build?"};
    RedeTask failed = makeTask("codex:00000002", "failed", t0);
    const auto effects = evaluate({waiting, failed}, t0);
    ASSERT_EQ(effects.notifications.size(), 2u);

    const TaskAlert& ask = effects.notifications[0];
    const std::string prefix = "rede.waiting.claude:00000001.";
    // The prefix is tested first, as substr throws when its start lies past the end of a shorter
    // identifier.
    EXPECT_TRUE(ask.identifier.starts_with(prefix) && isUpperCaseUUID(ask.identifier.substr(prefix.size())))
        << ask.identifier;
    EXPECT_EQ(ask.title, "Claude Code 等你批准");
    EXPECT_EQ(ask.body, "rede · 等你批准"); // details hidden by default
    EXPECT_EQ(ask.thread, "rede.agent.claude");
    EXPECT_EQ(ask.taskID, "claude:00000001");
    EXPECT_EQ(ask.interruption, TaskAlert::Interruption::active);
    EXPECT_TRUE(ask.sound);
    EXPECT_EQ(ask.deliveryDate, std::nullopt);
    EXPECT_EQ(ask.completionCount, 0);
    EXPECT_TRUE(ask.completionSummaries.empty());

    const TaskAlert& failure = effects.notifications[1];
    EXPECT_TRUE(failure.identifier.starts_with("rede.failed.codex:00000002."));
    // The last 36 characters are the UUID; the two alerts of one call must each draw their own.
    EXPECT_NE(failure.identifier.substr(failure.identifier.size() - 36),
              ask.identifier.substr(ask.identifier.size() - 36));
    EXPECT_EQ(failure.title, "Codex 任务失败");
    EXPECT_EQ(failure.body, "rede · 任务失败");
    EXPECT_FALSE(failure.sound);
    EXPECT_EQ(failure.thread, "rede.agent.codex");
}

// The first finished task opens a batch that lasts 60 seconds. Tasks of the same agent that finish
// before the deadline reuse its identifier and delivery date and raise the count; they don't push
// the deadline back.
TEST_F(AlertPolicyTest, FinishedTasksOfOneAgentShareANotification) {
    TaskAlertSettings shown;
    shown.hideCommandDetails = false;
    shown.passiveDone = true;
    auto done = [](const char* id, const char* title) {
        RedeTask task = makeTask(id, "done", t0);
        task.title = title;
        task.elapsedS = 65;
        return task;
    };
    std::vector<RedeTask> tasks;
    std::vector<TaskAlert> alerts;
    const char* titles[] = {"one", "two", "three", "four"};
    for (int n = 0; n < 4; ++n) {
        tasks.push_back(done(("codex:0000000" + std::to_string(n + 1)).c_str(), titles[n]));
        // Runs at t0, t0 + 10, t0 + 20 and t0 + 30. The list keeps the earlier tasks, whose done
        // is already recorded, so each call has one change and gives one notification.
        const auto effects = evaluate(tasks, t0 + 10 * n, {.settings = shown});
        ASSERT_EQ(effects.notifications.size(), 1u);
        alerts.push_back(effects.notifications[0]);
    }
    const TaskAlert& first = alerts[0];
    EXPECT_TRUE(first.identifier.starts_with("rede.done.codex:00000001."));
    EXPECT_EQ(first.title, "Codex 已完成");
    EXPECT_EQ(first.body, "rede · one · 1 分 5 秒");
    EXPECT_EQ(first.taskID, "codex:00000001");
    EXPECT_EQ(first.deliveryDate, Date::fromUnix(t0 + 60));
    EXPECT_EQ(first.completionCount, 1);
    EXPECT_EQ(first.completionSummaries, std::vector<std::string>{"rede · one · 1 分 5 秒"});
    EXPECT_EQ(first.interruption, TaskAlert::Interruption::passive);
    EXPECT_FALSE(first.sound);
    for (const TaskAlert& later : alerts) {
        EXPECT_EQ(later.identifier, first.identifier);
        EXPECT_EQ(later.deliveryDate, first.deliveryDate);
    }
    EXPECT_EQ(alerts[1].title, "Codex · 2 个任务已完成");
    EXPECT_EQ(alerts[1].body, "rede · one · 1 分 5 秒\nrede · two · 1 分 5 秒");
    // A notification for several tasks can't point to one of them, so the id is left empty.
    EXPECT_EQ(alerts[1].taskID, std::nullopt);
    EXPECT_EQ(alerts[2].title, "Codex · 3 个任务已完成");
    EXPECT_EQ(alerts[3].title, "Codex · 4 个任务已完成");
    EXPECT_EQ(alerts[3].completionCount, 4);
    // The count covers all four tasks, but just the latest three summaries are kept, so "one" has
    // dropped out of both the list and the body.
    EXPECT_EQ(
        alerts[3].completionSummaries,
        (std::vector<std::string>{"rede · two · 1 分 5 秒", "rede · three · 1 分 5 秒", "rede · four · 1 分 5 秒"}));
    EXPECT_EQ(alerts[3].body, "rede · two · 1 分 5 秒\nrede · three · 1 分 5 秒\nrede · four · 1 分 5 秒");

    // Claude Code within Codex's minute opens its own batch.
    tasks.push_back(done("claude:00000009", "other agent"));
    // Codex's batch is open until t0 + 60, yet this one runs its own minute, from t0 + 35 to t0 +
    // 95.
    const auto claude = evaluate(tasks, t0 + 35, {.settings = shown});
    ASSERT_EQ(claude.notifications.size(), 1u);
    EXPECT_NE(claude.notifications[0].identifier, first.identifier);
    EXPECT_EQ(claude.notifications[0].deliveryDate, Date::fromUnix(t0 + 95));
    EXPECT_EQ(claude.notifications[0].title, "Claude Code 已完成");

    // At the deadline the batch is over: the next finished task starts afresh.
    tasks.push_back(done("codex:00000005", "five"));
    // A time equal to the deadline is already too late to join. Claude's batch has 35 seconds left
    // and must survive the opening of the new one.
    const auto fresh = evaluate(tasks, t0 + 60, {.settings = shown});
    ASSERT_EQ(fresh.notifications.size(), 1u);
    EXPECT_NE(fresh.notifications[0].identifier, first.identifier);
    EXPECT_EQ(fresh.notifications[0].completionCount, 1);
    EXPECT_EQ(fresh.notifications[0].deliveryDate, Date::fromUnix(t0 + 120));
    EXPECT_TRUE(policy.doneBatches().contains(Agent::claude));

    policy.clearDoneBatches();
    EXPECT_TRUE(policy.doneBatches().empty());
}

TEST(TaskAlertPolicyBody, Texts) {
    auto task = [](const char* status, const char* project) {
        RedeTask t = makeTask("codex:00000001", status, t0);
        t.project = project;
        t.title = "Fix login";
        return t;
    };
    RedeTask permission = task("waiting_input", "web");
    permission.waiting = Waiting{Waiting::Kind::permission, "Allow npm install?"};
    RedeTask review = permission;
    review.waiting->kind = Waiting::Kind::review;
    RedeTask noDetails = task("waiting_input", "web");
    // Without details the text falls back to the one for a question. In the same way an empty
    // project and a missing error, below, have texts of their own.
    noDetails.waiting.reset();
    RedeTask failed = task("failed", "");
    RedeTask failedBare = failed;
    failedBare.error.reset();
    RedeTask done = task("done", "web");
    // 725 is 12 * 60 + 5, shown as 12 分 5 秒. Minutes are shown even when zero and don't roll over
    // into hours, as the 59 and 3600 below pin down.
    done.elapsedS = 725;
    RedeTask quick = done;
    quick.elapsedS = 59;
    RedeTask hour = done;
    hour.elapsedS = 3600;
    RedeTask longTitle = done;
    longTitle.title = std::string(290, 'x'); // "web · " + 290 + " · 12 分 5 秒" is 307 characters

    using K = TaskAlertKind;
    // The flag hides details: with true the body names just the project and the kind of event,
    // without title, question, error or duration. The long title is cut to 300 characters: 6 + 290
    // + 3 for the separator make 299, and the ellipsis takes the last place.
    const std::vector<std::tuple<RedeTask, K, bool, std::string>> cases{
        {permission, K::waiting, true, "web · 等你批准"},
        {review, K::waiting, true, "web · 等你审阅"},
        {noDetails, K::waiting, true, "web · 等你回答"},
        {failed, K::failed, true, "未知项目 · 任务失败"},
        {done, K::done, true, "web · 已完成"},
        {permission, K::waiting, false, "web · Fix login · Allow npm install?"},
        {noDetails, K::waiting, false, "web · Fix login · 等你回答"},
        {failed, K::failed, false, "未知项目 · Fix login · Tests failed"},
        {failedBare, K::failed, false, "未知项目 · Fix login · 任务失败"},
        {done, K::done, false, "web · Fix login · 12 分 5 秒"},
        {quick, K::done, false, "web · Fix login · 0 分 59 秒"},
        {hour, K::done, false, "web · Fix login · 60 分 0 秒"},
        {longTitle, K::done, false, "web · " + std::string(290, 'x') + " · …"},
    };
    for (const auto& [t, kind, hide, body] : cases) {
        EXPECT_EQ(TaskAlertPolicy::alertBody(t, kind, hide), body) << body;
    }

    RedeTask exact = done;
    exact.title = std::string(283, 'x'); // 300 characters: kept whole
    EXPECT_EQ(TaskAlertPolicy::alertBody(exact, K::done, false), "web · " + std::string(283, 'x') + " · 12 分 5 秒");
}

// A batch is restored only with at least one summary, a positive count and a deadline after now.
// The first three calls each break one of these, the third with a deadline equal to now.
TEST_F(AlertPolicyTest, RestoredBatches) {
    const Date now = Date::fromUnix(t0);
    const Date later = Date::fromUnix(t0 + 30);
    policy.restoreDoneBatch(Agent::codex, "id-0", later, {}, 2, now);    // no summary
    policy.restoreDoneBatch(Agent::codex, "id-1", later, {"a"}, 0, now); // no count
    policy.restoreDoneBatch(Agent::codex, "id-2", now, {"a"}, 2, now);   // no future
    EXPECT_TRUE(policy.doneBatches().empty());

    policy.restoreDoneBatch(Agent::codex, "id-3", later, {"a"}, 1, now);
    // Replaces the agent's earlier batch instead of adding to it. The four summaries are cut to
    // the latest three, while the count stays 4.
    policy.restoreDoneBatch(Agent::codex, "id-4", later, {"a", "b", "c", "d"}, 4, now);
    ASSERT_EQ(policy.doneBatches().size(), 1u);
    EXPECT_EQ(policy.doneBatches().at(Agent::codex), (TaskAlertPolicy::DoneBatch{"id-4", later, {"b", "c", "d"}, 4}));

    // At t0 + 1 the restored batch is still open, so the task joins it: the count goes from 4 to 5
    // and the deadline stays. "b" makes room for the new summary, which has no title because the
    // default settings hide details; the restored ones stay as they were given.
    const auto effects = evaluate({makeTask("codex:00000001", "done", t0)}, t0 + 1);
    ASSERT_EQ(effects.notifications.size(), 1u);
    EXPECT_EQ(effects.notifications[0].identifier, "id-4");
    EXPECT_EQ(effects.notifications[0].completionCount, 5);
    EXPECT_EQ(effects.notifications[0].deliveryDate, later);
    EXPECT_EQ(effects.notifications[0].title, "Codex · 5 个任务已完成");
    EXPECT_EQ(effects.notifications[0].body, "c\nd\nrede · 已完成");
}

TEST(TaskAlertSettings, KeyedForm) {
    const TaskAlertSettings defaults = TaskAlertSettings::defaults();
    // Compares the exact text, so a key added, renamed or given another default fails here.
    EXPECT_EQ(JSONValue(defaults.encode()).serialized(),
              R"({"deskHaptics":false,"done":true,"failed":true,)"
              R"("hideCommandDetails":true,"passiveDone":false,"waiting":true})");
    TaskAlertSettings changed;
    changed.deskHaptics = true;
    changed.waiting = false;
    EXPECT_EQ(TaskAlertSettings::decode(changed.encode()), changed);

    // One object lacks a key and the other has a number for a boolean. Decoding neither fills in a
    // default nor turns 1 into true.
    JSONValue::Object missing = defaults.encode();
    missing.erase("deskHaptics");
    JSONValue::Object wrongType = defaults.encode();
    wrongType["done"] = 1;
    for (const auto& object : {missing, wrongType}) {
        try {
            TaskAlertSettings::decode(object);
            // Reached when decode returns normally; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const ProtocolError& error) {
            EXPECT_EQ(error.code(), ProtocolError::malformed);
        }
    }
    EXPECT_TRUE(defaults.isEnabled(TaskAlertKind::waiting));
    EXPECT_FALSE(changed.isEnabled(TaskAlertKind::waiting));
    EXPECT_EQ(rawValue(TaskAlertKind::failed), "failed");
    // A status that calls for no alert has no kind, which is why cancelled stays silent in the
    // table above.
    EXPECT_EQ(taskAlertKind(TaskStatus::cancelled), std::nullopt);
}

} // namespace
} // namespace rede
