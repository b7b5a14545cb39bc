/*
 * Pins the rules of the task model: the texts and codes of its enums, what validation accepts, how
 * the factory clips texts, and how the accessors read a status. A task holds its status as text,
 * so unrecognised values survive in it and are mapped to an enum only when asked for. Making and
 * validating are separate steps, and the tests cover them apart. Most checks are table rows
 * applied to a fresh minimal task, so rows do not influence one another.
 */
#include "kit/model/rede_task.hpp"

#include "model/model_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace rede {
namespace {

using test::minimalTask;
using test::protocolErrorOf;
using test::repeated;

// Declared in this namespace, the name is found before the global nan function that the cmath
// header may bring in.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Checks every row in both directions, from enum to text and back, so a typo in one of the two
// mappings shows up. A new enumerator needs a row here, since nothing in the loops notices a
// missing one.
TEST(RedeTaskEnums, TablesAndLookups) {
    // The raw value is the long spelling and the code the short one; each has its own lookup.
    struct AgentRow {
        Agent agent;
        std::string_view raw, code, name;
    };
    for (const auto& row :
         {AgentRow{Agent::codex, "codex", "x", "Codex"}, AgentRow{Agent::claude, "claude", "c", "Claude Code"},
          AgentRow{Agent::cursor, "cursor", "u", "Cursor"}}) {
        EXPECT_EQ(rawValue(row.agent), row.raw);
        EXPECT_EQ(code(row.agent), row.code);
        EXPECT_EQ(displayName(row.agent), row.name);
        EXPECT_EQ(agentFromRawValue(row.raw), row.agent);
        EXPECT_EQ(agentFromCode(row.code), row.agent);
    }

    // Codes are distinct only within one enum: x is cancelled here but codex among the agents, and
    // r is running here but review among the waiting kinds. The unknown status has no short form,
    // so its code equals its raw value.
    struct StatusRow {
        TaskStatus status;
        std::string_view raw, code, label;
        bool terminal;
    };
    for (const auto& row : {
             StatusRow{TaskStatus::queued, "queued", "q", "排队中", false},
             StatusRow{TaskStatus::running, "running", "r", "运行中", false},
             StatusRow{TaskStatus::waitingInput, "waiting_input", "w", "需要你", false},
             StatusRow{TaskStatus::done, "done", "d", "已完成", true},
             StatusRow{TaskStatus::failed, "failed", "f", "失败", true},
             StatusRow{TaskStatus::cancelled, "cancelled", "x", "已取消", true},
             StatusRow{TaskStatus::unknown, "unknown", "unknown", "状态未知", false},
         }) {
        EXPECT_EQ(rawValue(row.status), row.raw);
        EXPECT_EQ(code(row.status), row.code);
        EXPECT_EQ(label(row.status), row.label);
        // Only done, failed and cancelled are final. Unknown counts as not final, so a task with a
        // status this code cannot read is not taken for finished.
        EXPECT_EQ(isTerminal(row.status), row.terminal) << row.raw;
        EXPECT_EQ(taskStatusFromRawValue(row.raw), row.status);
        EXPECT_EQ(taskStatusFromCode(row.code), row.status);
    }

    for (auto [kind, raw, wire] :
         {std::tuple{Waiting::Kind::permission, "permission", "p"},
          std::tuple{Waiting::Kind::question, "question", "q"}, std::tuple{Waiting::Kind::review, "review", "r"}}) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(code(kind), wire);
        EXPECT_EQ(waitingKindFromRawValue(raw), kind);
        EXPECT_EQ(waitingKindFromCode(wire), kind);
    }

    // Lookups are exact and case-sensitive; codes and raw values are not interchangeable.
    EXPECT_EQ(agentFromRawValue("Codex"), std::nullopt);
    // The code x belongs to codex, yet the raw lookup must refuse it; the next line checks the
    // opposite mix-up.
    EXPECT_EQ(agentFromRawValue("x"), std::nullopt);
    EXPECT_EQ(agentFromCode("codex"), std::nullopt);
    EXPECT_EQ(taskStatusFromRawValue("Running"), std::nullopt);
    // This is the enumerator's spelling in C++; the raw value is waiting_input.
    EXPECT_EQ(taskStatusFromRawValue("waitingInput"), std::nullopt);
    // A valid code of the wrong enum: u stands for the cursor agent and for no status.
    EXPECT_EQ(taskStatusFromCode("u"), std::nullopt);
    EXPECT_EQ(taskStatusFromCode("running"), std::nullopt);
    EXPECT_EQ(waitingKindFromRawValue("Permission"), std::nullopt);
    EXPECT_EQ(waitingKindFromCode(""), std::nullopt);
}

// One edit to a valid minimal task and whether the result must still validate. The name becomes
// part of the test's name, so it has to be unique and hold only letters, digits and underscores.
struct ValidationCase {
    const char* name;
    std::function<void(RedeTask&)> change;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failure would show the row as raw bytes.
void PrintTo(const ValidationCase& row, std::ostream* out) { *out << row.name; }

// Adds no state of its own; it exists to carry the row as the test's parameter.
class RedeTaskValidation : public ::testing::TestWithParam<ValidationCase> {};

// The starting task passes validation, as the Minimal row confirms, so a refusal in another row
// comes from that row's change.
TEST_P(RedeTaskValidation, Outcome) {
    RedeTask task = minimalTask();
    GetParam().change(task);
    const auto error = protocolErrorOf([&] { task.validate(); });
    if (GetParam().valid) {
        EXPECT_EQ(error, std::nullopt);
    } else {
        EXPECT_EQ(error, ProtocolError::invalidTask);
    }
}

// Ten combining-accent clusters: ten characters, thirty bytes.
const std::string tenAccented = repeated("e\xCC\x81\xCC\x81", 10);

// Length rows come in pairs, the longest accepted text and one character more: 80 for a title, 40
// for project and branch, 120 for a step and an error summary, 160 for a prompt. The accented rows
// show that clusters are counted: eight times ten clusters make a title of exactly 80 characters,
// although it holds 240 code points. An id must be the agent's own prefix, one colon and eight
// lowercase hex digits, so changing only the agent makes a good id invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedeTaskValidation,
    ::testing::Values(
        ValidationCase{"Minimal", [](RedeTask&) {}, true},
        ValidationCase{"ClaudeID", [](RedeTask& t) { t = minimalTask("claude:0123abcd", Agent::claude); }, true},
        ValidationCase{"CursorID", [](RedeTask& t) { t = minimalTask("cursor:ffffffff", Agent::cursor); }, true},
        ValidationCase{"IDOfOtherAgent", [](RedeTask& t) { t.agent = Agent::claude; }, false},
        ValidationCase{"UpperCaseHex", [](RedeTask& t) { t.id = "codex:0123ABCD"; }, false},
        ValidationCase{"NineDigits", [](RedeTask& t) { t.id = "codex:0123abcd9"; }, false},
        ValidationCase{"SevenDigits", [](RedeTask& t) { t.id = "codex:0123abc"; }, false},
        ValidationCase{"DoubledColon", [](RedeTask& t) { t.id = "codex::0123abcd"; }, false},
        ValidationCase{"NoColon", [](RedeTask& t) { t.id = "codex0123abcd"; }, false},
        ValidationCase{"PrefixOnly", [](RedeTask& t) { t.id = "codex:"; }, false},
        ValidationCase{"EmptyID", [](RedeTask& t) { t.id.clear(); }, false},
        ValidationCase{"LeadingText", [](RedeTask& t) { t.id = "xcodex:0123abcd"; }, false},
        ValidationCase{"TrailingSpace", [](RedeTask& t) { t.id = "codex:0123abc "; }, false},
        ValidationCase{"NonHexDigit", [](RedeTask& t) { t.id = "codex:0123abcg"; }, false},
        ValidationCase{"Title80", [](RedeTask& t) { t.title = repeated("题", 80); }, true},
        ValidationCase{"Title80Clusters", [](RedeTask& t) { t.title = repeated(tenAccented, 8); }, true},
        ValidationCase{"Title81", [](RedeTask& t) { t.title = repeated("a", 81); }, false},
        ValidationCase{"Project40", [](RedeTask& t) { t.project = repeated("p", 40); }, true},
        ValidationCase{"Project41", [](RedeTask& t) { t.project = repeated("p", 41); }, false},
        ValidationCase{"Branch40", [](RedeTask& t) { t.branch = repeated("b", 40); }, true},
        ValidationCase{"Branch41", [](RedeTask& t) { t.branch = repeated("b", 41); }, false},
        ValidationCase{"Step120", [](RedeTask& t) { t.step = repeated(tenAccented, 12); }, true},
        ValidationCase{"Step121", [](RedeTask& t) { t.step = repeated("s", 121); }, false},
        ValidationCase{"UpdatedNaN", [](RedeTask& t) { t.updatedAt = Date{nan}; }, false},
        ValidationCase{"UpdatedInfinite", [](RedeTask& t) { t.updatedAt = Date{inf}; }, false},
        ValidationCase{"StartedMinusInfinity", [](RedeTask& t) { t.startedAt = Date{-inf}; }, false},
        ValidationCase{"FinishedNaN", [](RedeTask& t) { t.finishedAt = Date{nan}; }, false},
        ValidationCase{"DatesOutOfOrder",
                       [](RedeTask& t) {
                           // The start lies long after the finish, and the finish lies before
                           // 1970. Both are accepted: dates have to be finite, but their order is
                           // not checked.
                           t.startedAt = Date::fromUnix(2e9);
                           t.finishedAt = Date::fromUnix(-1e9);
                       },
                       true},
        ValidationCase{"ProgressZero", [](RedeTask& t) { t.progress = 0.0; }, true},
        ValidationCase{"ProgressOne", [](RedeTask& t) { t.progress = 1.0; }, true},
        ValidationCase{"ProgressAboveOne", [](RedeTask& t) { t.progress = 1.0000001; }, false},
        ValidationCase{"ProgressNegative", [](RedeTask& t) { t.progress = -0.1; }, false},
        ValidationCase{"ProgressNaN", [](RedeTask& t) { t.progress = nan; }, false},
        ValidationCase{"ProgressInfinite", [](RedeTask& t) { t.progress = inf; }, false},
        ValidationCase{"ElapsedZero", [](RedeTask& t) { t.elapsedS = 0; }, true},
        ValidationCase{"ElapsedNegative", [](RedeTask& t) { t.elapsedS = -1; }, false},
        ValidationCase{"StepsDoneNegative", [](RedeTask& t) { t.stepsDone = -1; }, false},
        ValidationCase{"StepsTotalNegative", [](RedeTask& t) { t.stepsTotal = -1; }, false},
        ValidationCase{"DoneAboveTotal",
                       [](RedeTask& t) {
                           // Five of three steps done is accepted: each count must not be
                           // negative, but the two are not compared. Code that divides them cannot
                           // rely on a result of at most 1.
                           t.stepsDone = 5;
                           t.stepsTotal = 3;
                       },
                       true},
        ValidationCase{"Prompt160", [](RedeTask& t) { t.waiting = Waiting{Waiting::Kind::review, repeated("?", 160)}; }, true},
        ValidationCase{"Prompt161", [](RedeTask& t) { t.waiting = Waiting{Waiting::Kind::review, repeated("?", 161)}; }, false},
        ValidationCase{"Summary120", [](RedeTask& t) { t.error = TaskFailure{repeated("!", 120), std::nullopt}; }, true},
        ValidationCase{"Summary121", [](RedeTask& t) { t.error = TaskFailure{repeated("!", 121), std::nullopt}; }, false},
        ValidationCase{"WaitingInputWithoutWaiting", [](RedeTask& t) { t.status = "waiting_input"; }, false},
        ValidationCase{"WaitingInputWithWaiting",
                       [](RedeTask& t) {
                           // The status demands the waiting value, not the other way round: the
                           // row without one is refused, while a running task that carries one is
                           // accepted.
                           t.status = "waiting_input";
                           t.waiting = Waiting{Waiting::Kind::permission, "Run rm?"};
                       },
                       true},
        ValidationCase{"RunningWithWaiting", [](RedeTask& t) { t.waiting = Waiting{Waiting::Kind::question, "?"}; }, true},
        ValidationCase{"FailedWithoutError", [](RedeTask& t) { t.status = "failed"; }, false},
        ValidationCase{"DoneWithError",
                       [](RedeTask& t) {
                           // Likewise a failed task must carry an error, but an error does not
                           // require the failed status.
                           t.status = "done";
                           t.error = TaskFailure{"oops", std::nullopt};
                       },
                       true},
        ValidationCase{"UnrecognisedStatus", [](RedeTask& t) { t.status = "paused"; }, true},
        // Only the exact text requires a reason: other spellings are unrecognised statuses.
        ValidationCase{"WaitingInputOtherCase", [](RedeTask& t) { t.status = "Waiting_Input"; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Clipping makes room for the ellipsis inside the limit: a title of 81 characters keeps 79 and
// gains one, which makes 80. A task made this way therefore does not fail validation over the
// length of these texts.
TEST(RedeTaskMake, ClipsTextsAndLeavesTheRestAbsent) {
    // The step is passed as a view of a temporary string that dies at the end of this statement,
    // so the check of the step below holds only if the factory stores a copy.
    const RedeTask task = RedeTask::make("codex:0123abcd", Agent::codex, repeated("t", 81), repeated("项", 41),
                                         TaskStatus::waitingInput, 0.25, std::string_view(repeated("s", 121)),
                                         Date::fromUnix(1), Date::fromUnix(2), std::nullopt, 7);
    EXPECT_EQ(task.title, repeated("t", 79) + "…");
    // Each of these characters takes three bytes in UTF-8, so a cut made by bytes would keep far
    // fewer than 39 or split one.
    EXPECT_EQ(task.project, repeated("项", 39) + "…");
    EXPECT_EQ(task.step, repeated("s", 119) + "…");
    // The enum passed in is stored as its raw text.
    EXPECT_EQ(task.status, "waiting_input");
    EXPECT_EQ(task.progress, 0.25);
    // Two dates stand side by side among the arguments and share a type, so the compiler would not
    // notice a swap; distinct values of 1 and 2 let these checks catch it.
    EXPECT_EQ(task.startedAt, Date::fromUnix(1));
    EXPECT_EQ(task.updatedAt, Date::fromUnix(2));
    EXPECT_EQ(task.finishedAt, std::nullopt);
    EXPECT_EQ(task.elapsedS, 7);
    EXPECT_EQ(task.branch, std::nullopt);
    EXPECT_EQ(task.stepsDone, std::nullopt);
    EXPECT_EQ(task.stepsTotal, std::nullopt);
    EXPECT_EQ(task.waiting, std::nullopt);
    EXPECT_EQ(task.error, std::nullopt);
    EXPECT_EQ(task.source, std::nullopt);

    // Texts within their limits pass unchanged; the constructor does not validate.
    const RedeTask within = RedeTask::make("bad id", Agent::cursor, repeated("t", 80), "p", TaskStatus::unknown,
                                           std::nullopt, std::nullopt, std::nullopt, Date{}, std::nullopt, -3);
    // Exactly 80 characters is still within the limit, so nothing is replaced by an ellipsis.
    EXPECT_EQ(within.title, repeated("t", 80));
    EXPECT_EQ(within.step, std::nullopt);
    // Neither this id nor the negative elapsed time below would pass validation, yet both are kept
    // as given. A caller who needs a valid task has to call validate itself.
    EXPECT_EQ(within.id, "bad id");
    EXPECT_EQ(within.elapsedS, -3);
}

// Separates the two ways of reading a status. For text such as paused, statusValue falls back to
// unknown while knownStatus gives nullopt; for the literal text unknown both give the enumerator.
// Calling code that must tell the two apart needs knownStatus, because isStatusUnknown is true in
// both cases.
TEST(RedeTaskStatus, Accessors) {
    struct Row {
        std::string_view status;
        TaskStatus value;
        std::optional<TaskStatus> known;
        bool unknown, active;
    };
    // Active is narrower than not final: queued is neither active nor final, and only running and
    // waiting_input are active. The row r shows that a short code is not accepted where the raw
    // text is expected.
    for (const Row& row : {
             Row{"queued", TaskStatus::queued, TaskStatus::queued, false, false},
             Row{"running", TaskStatus::running, TaskStatus::running, false, true},
             Row{"waiting_input", TaskStatus::waitingInput, TaskStatus::waitingInput, false, true},
             Row{"done", TaskStatus::done, TaskStatus::done, false, false},
             Row{"failed", TaskStatus::failed, TaskStatus::failed, false, false},
             Row{"cancelled", TaskStatus::cancelled, TaskStatus::cancelled, false, false},
             Row{"unknown", TaskStatus::unknown, TaskStatus::unknown, true, false},
             Row{"paused", TaskStatus::unknown, std::nullopt, true, false},
             Row{"", TaskStatus::unknown, std::nullopt, true, false},
             Row{"r", TaskStatus::unknown, std::nullopt, true, false},
         }) {
        // Validation is not run here, and the waiting_input and failed rows would not pass it
        // without their details; the accessors answer from the status text alone.
        RedeTask task = minimalTask();
        task.status = row.status;
        EXPECT_EQ(task.statusValue(), row.value) << row.status;
        EXPECT_EQ(task.knownStatus(), row.known) << row.status;
        EXPECT_EQ(task.isStatusUnknown(), row.unknown) << row.status;
        EXPECT_EQ(task.isActive(), row.active) << row.status;
    }
    // An unrecognised status becomes unknown first, and unknown is not final, so a paused task
    // still counts as unfinished.
    RedeTask paused = minimalTask();
    paused.status = "paused";
    EXPECT_FALSE(isTerminal(paused.statusValue()));
}

// The first id has 14 characters, so the last eight begin right after the colon and match the hex
// part that validation requires.
TEST(RedeTaskShortID, LastEightCharacters) {
    EXPECT_EQ(minimalTask("codex:0123abcd").shortID(), "0123abcd");
    EXPECT_EQ(minimalTask("claude:ffffffff", Agent::claude).shortID(), "ffffffff");
    // Shorter than eight characters, the id comes back whole; subtracting 8 from its length of 3
    // without a check would wrap around in unsigned arithmetic.
    EXPECT_EQ(minimalTask("abc").shortID(), "abc");
}

} // namespace
} // namespace rede
