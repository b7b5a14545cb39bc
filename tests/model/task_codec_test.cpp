/*
 * Exercises the conversions between RedeTask and its two JSON forms: a compact dictionary with
 * short keys and coded values, and a full JSON text with long keys. The compact tests go from task
 * to dictionary, then from dictionary to task, and finally join both directions on random tasks,
 * comparing the result with a small model of what the compact form loses. The full-form tests do
 * the same with text, using Python's json module as a second reader. Refusals are observed through
 * protocolErrorOf, which yields nullopt when nothing was refused, and clamping shows up as
 * warnings in a CapturingDiagnostics.
 */
#include "kit/model/task_codec.hpp"

#include "model/model_fixtures.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/python_oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace rede {
namespace {

using test::fullTask;
using test::minimalTask;
using test::protocolErrorOf;
using test::repeated;
using Object = JSONValue::Object;

// The first double past the signed 64-bit range. INT64_MAX is 2^63 − 1, which no double can hold,
// so a range check on doubles has to exclude 2^63 itself. Doubles just below it are 1024 apart,
// which gives the next constant.
constexpr double two63 = 0x1p63;
constexpr double belowTwo63 = 0x1p63 - 1024; // the largest double below 2^63

// The whole dictionary is compared, so an extra key fails the test just as a missing one does. The
// task's id is "codex:0123abcd": the prefix travels as the agent letter "x" and only the eight
// digits go under "i".
TEST(TaskCodecCompact, MinimalTaskHasTheSevenKeys) {
    const Object dictionary = TaskCodec::compact(minimalTask());
    EXPECT_EQ(dictionary, (Object{{"i", "0123abcd"},
                                  {"a", "x"},
                                  {"n", "Fix the flaky build"},
                                  {"p", "rede"},
                                  {"s", "r"},
                                  {"tu", 1714552200},
                                  {"el", 42}}));
}

// Adds the nine optional keys to the seven required ones. Status "w" is the waiting state, which
// has to come with a "w" pair of kind and prompt. Progress is sent per mille, so 500 stands for
// 0.5.
TEST(TaskCodecCompact, FullTaskWritesEveryOptionalKey) {
    const Object dictionary = TaskCodec::compact(fullTask());
    EXPECT_EQ(dictionary, (Object{{"i", "89abcdef"},
                                  {"a", "c"},
                                  {"n", "Fix the flaky build"},
                                  {"p", "rede"},
                                  {"s", "w"},
                                  {"tu", 1714552200},
                                  {"el", 42},
                                  {"o", "h"},
                                  {"b", "main"},
                                  {"g", 500},
                                  {"m", "Running the tests"},
                                  {"k", JSONValue::Array{2, 5}},
                                  {"w", JSONValue::Array{"q", "Which database?"}},
                                  {"e", JSONValue::Array{"Build failed", "E42"}},
                                  {"t0", 1714551600},
                                  {"t1", 1714552260}}));
}

TEST(TaskCodecCompact, CodesAndConversions) {
    // Each call starts from a fresh minimal task, so a change made for one row cannot leak into
    // the next.
    const auto compactWith = [](auto change) {
        RedeTask task = minimalTask();
        change(task);
        return TaskCodec::compact(task);
    };

    // Statuses without a code are sent verbatim instead of being refused. "Running" stays as it is
    // because the match is case-sensitive.
    for (auto [status, wire] :
         {std::pair{"queued", "q"}, std::pair{"running", "r"}, std::pair{"done", "d"}, std::pair{"cancelled", "x"},
          std::pair{"unknown", "unknown"}, std::pair{"paused", "paused"}, std::pair{"Running", "Running"}}) {
        // The init-capture gives the lambda a variable of its own; a structured binding could not
        // be captured by name before C++20.
        EXPECT_EQ(compactWith([status = status](RedeTask& t) { t.status = status; }).at("s"), JSONValue(wire))
            << status;
    }

    for (auto [source, wire] :
         {std::pair{"hook", "h"}, std::pair{"log", "l"}, std::pair{"cli", "c"}, std::pair{"api", "a"}}) {
        EXPECT_EQ(compactWith([source = source](RedeTask& t) { t.source = source; }).at("o"), JSONValue(wire));
    }
    // An unknown source is left out altogether, unlike an unknown status, which is passed through.
    EXPECT_FALSE(compactWith([](RedeTask& t) { t.source = "ide"; }).contains("o"));

    // Per mille rounds halves away from zero.
    for (auto [progress, perMille] : {std::pair{0.0025, 3.0}, std::pair{0.0004, 0.0}, std::pair{0.5, 500.0},
                                      std::pair{1.0, 1000.0}, std::pair{0.0, 0.0}, std::pair{0.3337, 334.0}}) {
        // 0.0025 becomes 2.5 per mille and must give 3, where rounding halves to even would give
        // 2. 0.3337 becomes 333.7 and gives 334, and 0.0004 becomes 0.4 and gives 0.
        EXPECT_EQ(compactWith([progress = progress](RedeTask& t) { t.progress = progress; }).at("g"),
                  JSONValue(perMille))
            << progress;
    }

    // Seconds round towards −∞.
    for (auto [unix, whole] : {std::pair{1714552200.9, 1714552200.0}, std::pair{-0.5, -1.0}, std::pair{-1.0, -1.0},
                               std::pair{0.0, 0.0}, std::pair{0x1p62, 0x1p62}}) {
        // −0.5 is the row that tells floor from truncation: floor gives −1, truncation would give
        // 0.
        const Object d = compactWith([unix = unix](RedeTask& t) {
            t.updatedAt = Date::fromUnix(unix);
            t.startedAt = Date::fromUnix(unix);
            t.finishedAt = Date::fromUnix(unix);
        });
        // The expected value is taken from what Date reports back, not from the input. The next
        // check then confirms that storing the time in a Date did not push it across a whole
        // second.
        const double expected = std::floor(Date::fromUnix(unix).unixSeconds());
        EXPECT_EQ(expected, whole) << unix;
        // The update, start and finish times must share one rounding rule, so the same instant is
        // expected under all three keys.
        for (const char* key : {"tu", "t0", "t1"}) EXPECT_EQ(d.at(key), JSONValue(expected)) << key << " " << unix;
    }

    // Only the counts that are set are written; the other slot is null.
    EXPECT_EQ(compactWith([](RedeTask& t) { t.stepsTotal = 4; }).at("k"), JSONValue(JSONValue::Array{nullptr, 4}));
    // A failure without a code is a one-element array. There is no null placeholder here, in
    // contrast to the count pair, where the position tells done from total.
    EXPECT_EQ(compactWith([](RedeTask& t) {
                  t.error = TaskFailure{"boom", std::nullopt};
              }).at("e"),
              JSONValue(JSONValue::Array{"boom"}));
}

TEST(TaskCodecCompact, RefusesInvalidTasksAndDatesWithoutWholeSeconds) {
    // Runs the same task through compact and checkSendable and requires the same outcome, so that
    // a caller who asks beforehand gets the answer that compact will give.
    const auto compactError = [](auto change) {
        RedeTask task = minimalTask();
        change(task);
        const auto error = protocolErrorOf([&] { TaskCodec::compact(task); });
        EXPECT_EQ(protocolErrorOf([&] { TaskCodec::checkSendable(task); }), error) << "checkSendable disagrees";
        return error;
    };
    // The upper edge is accepted: nullopt means that neither call reported an error.
    EXPECT_EQ(compactError([](RedeTask& t) { t.updatedAt = Date::fromUnix(belowTwo63); }), std::nullopt);
    // The digits of an id must be lowercase hex.
    EXPECT_EQ(compactError([](RedeTask& t) { t.id = "codex:0123ABCD"; }), ProtocolError::invalidTask);
    // A failed task has to carry an error, and the minimal task has none.
    EXPECT_EQ(compactError([](RedeTask& t) { t.status = "failed"; }), ProtocolError::invalidTask);
    // Beyond ±2^63 seconds there is no 64-bit whole second to send.
    EXPECT_EQ(compactError([](RedeTask& t) { t.updatedAt = Date::fromUnix(1e19); }), ProtocolError::invalidTask);
    // The optional times are held to the same range as the update time once they are set.
    EXPECT_EQ(compactError([](RedeTask& t) { t.startedAt = Date::fromUnix(-1e19); }), ProtocolError::invalidTask);
    // Guards the boundary rows below. If Date stored −2^63 with a slightly smaller magnitude,
    // those rows would no longer sit on the limit and would prove nothing about it.
    ASSERT_GE(std::fabs(Date::fromUnix(-two63).unixSeconds()), two63);
    EXPECT_EQ(compactError([](RedeTask& t) { t.finishedAt = Date::fromUnix(two63); }), ProtocolError::invalidTask);
    // −2^63 would fit a signed 64-bit integer but is refused as well: the accepted range is
    // symmetric and excludes both ends.
    EXPECT_EQ(compactError([](RedeTask& t) { t.finishedAt = Date::fromUnix(-two63); }), ProtocolError::invalidTask);
}

// The smallest dictionary that expand accepts. The tables below derive their rows from it, so it
// has to stay valid, or the rejection rows would pass for the wrong reason.
Object validDictionary() {
    return Object{{"i", "0123abcd"}, {"a", "x"},         {"n", "Title"}, {"p", "proj"},
                  {"s", "r"},        {"tu", 1714552200}, {"el", 5}};
}

// A value of nullptr keeps the key and gives it a JSON null, which is a different case from a
// missing key. Both are needed, since a null is refused for a required key such as "n" but means
// "not set" for an optional one.
struct Change {
    std::string key;
    std::optional<JSONValue> value; // nullopt removes the key
};

// Applies the changes in order to a fresh valid dictionary. insert_or_assign is needed because
// most changes replace a key that is already there, and a plain insert would leave the valid value
// in place.
Object changed(std::initializer_list<Change> changes) {
    Object dictionary = validDictionary();
    for (const Change& change : changes) {
        if (change.value) {
            dictionary.insert_or_assign(change.key, *change.value);
        } else {
            dictionary.erase(change.key);
        }
    }
    return dictionary;
}

// Builds the failure message for a table row. Some rows hold NaN or infinity, which JSON cannot
// express; catching the exception per value keeps the rest of the row readable and stops the
// message itself from failing the test.
std::string describe(const Object& dictionary) {
    std::string out;
    for (const auto& [key, value] : dictionary) {
        out += key + "=";
        try {
            out += value.serialized();
        } catch (const std::exception&) {
            out += "(non-finite)";
        }
        out += " ";
    }
    return out;
}

TEST(TaskCodecExpand, Rejections) {
    using A = JSONValue::Array;
    // NaN compares false with every bound, so a check that merely rejects values below or above
    // the limits would let it through. That is why it has a row beside infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Apart from the empty dictionary, a row breaks the valid one in one place, so a row that is
    // wrongly accepted points at its rule. The text rows are one character past the limits: 80 for
    // "n", 40 for "p" and "b", 120 for "m" and the error summary, 160 for a prompt. The last rows
    // show rules that span keys: "w" or "waiting_input" without a waiting pair and "f" without an
    // error are refused.
    const std::vector<Object> rejected{
        Object{},
        changed({{"a", std::nullopt}}),
        changed({{"a", "z"}}),
        changed({{"a", "X"}}),
        changed({{"a", "codex"}}),
        changed({{"a", 1}}),
        changed({{"i", std::nullopt}}),
        changed({{"i", 5}}),
        changed({{"n", std::nullopt}}),
        changed({{"n", nullptr}}),
        changed({{"p", std::nullopt}}),
        changed({{"s", std::nullopt}}),
        changed({{"s", 1}}),
        changed({{"tu", std::nullopt}}),
        changed({{"tu", nullptr}}),
        changed({{"tu", "1714552200"}}),
        changed({{"tu", 1.5}}),
        changed({{"tu", two63}}),
        changed({{"tu", -two63}}),
        changed({{"tu", inf}}),
        changed({{"tu", nan}}),
        changed({{"el", std::nullopt}}),
        changed({{"el", 2.5}}),
        changed({{"el", -1}}),
        changed({{"el", two63}}),
        changed({{"el", "5"}}),
        changed({{"b", 5}}),
        changed({{"b", repeated("b", 41)}}),
        changed({{"m", true}}),
        changed({{"m", repeated("m", 121)}}),
        changed({{"t0", 1.5}}),
        changed({{"t0", "x"}}),
        changed({{"t1", two63}}),
        changed({{"t1", -two63}}),
        changed({{"k", "3,5"}}),
        changed({{"w", "p"}}),
        changed({{"e", Object{}}}),
        changed({{"g", 1001}}),
        changed({{"g", -1}}),
        changed({{"g", 2.5}}),
        changed({{"g", "5"}}),
        changed({{"n", repeated("n", 81)}}),
        changed({{"p", repeated("p", 41)}}),
        changed({{"k", A{1}}}),
        changed({{"k", A{1, 2, 3}}}),
        changed({{"k", A{1.5, 2}}}),
        changed({{"k", A{-1, 2}}}),
        changed({{"k", A{"1", 2}}}),
        changed({{"k", A{}}}),
        changed({{"w", A{"z", "prompt"}}}),
        changed({{"w", A{"p", 5}}}),
        changed({{"w", A{"p"}}}),
        changed({{"w", A{"permission", "x"}}}),
        changed({{"w", A{"p", repeated("?", 161)}}}),
        changed({{"e", A{}}}),
        changed({{"e", A{"a", "b", "c"}}}),
        changed({{"e", A{5}}}),
        changed({{"e", A{"a", 5}}}),
        changed({{"e", A{repeated("!", 121)}}}),
        changed({{"i", "0123abc"}}),
        changed({{"i", "0123abcd9"}}),
        changed({{"i", "0123ABCD"}}),
        changed({{"s", "w"}}),
        changed({{"s", "waiting_input"}}),
        changed({{"s", "f"}}),
    };
    for (const Object& dictionary : rejected) {
        test::CapturingDiagnostics log;
        // Missing keys, wrong JSON types and broken limits all give invalidTask here. The
        // full-form decoder is different: it reports a wrongly typed value as malformed.
        EXPECT_EQ(protocolErrorOf([&] { TaskCodec::expand(dictionary, log); }), ProtocolError::invalidTask)
            << describe(dictionary);
    }
}

TEST(TaskCodecExpand, AcceptedForms) {
    using A = JSONValue::Array;
    // A row states only how its result differs from the plain expansion. A change that touches
    // some other field by accident therefore fails the comparison.
    struct Row {
        Object dictionary;
        std::function<void(RedeTask&)> expect; // applied to the plain expansion
    };
    // Besides the coded values, the rows fix what expand tolerates: full status names, statuses it
    // does not know, null for an optional key, unknown keys, and an "o" that is unknown or not
    // even a string, which leaves the source unset. An error is also allowed on a task that is
    // done, although only "f" demands one.
    const std::vector<Row> rows{
        {changed({{"s", "running"}}), [](RedeTask&) {}},
        {changed({{"s", "paused"}}), [](RedeTask& t) { t.status = "paused"; }},
        {changed({{"s", "unknown"}}), [](RedeTask& t) { t.status = "unknown"; }},
        {changed({{"s", "x"}}), [](RedeTask& t) { t.status = "cancelled"; }},
        {changed({{"s", "d"}, {"e", A{"boom"}}}),
         [](RedeTask& t) {
             t.status = "done";
             t.error = TaskFailure{"boom", std::nullopt};
         }},
        {changed({{"s", "f"}, {"e", A{"boom", "E1"}}}),
         [](RedeTask& t) {
             t.status = "failed";
             t.error = TaskFailure{"boom", std::string("E1")};
         }},
        {changed({{"s", "w"}, {"w", A{"p", "Allow?"}}}),
         [](RedeTask& t) {
             t.status = "waiting_input";
             t.waiting = Waiting{Waiting::Kind::permission, "Allow?"};
         }},
        {changed({{"w", A{"r", ""}}}),
         [](RedeTask& t) {
             // A waiting entry does not change the status: the task stays running. An empty prompt
             // is accepted too.
             t.waiting = Waiting{Waiting::Kind::review, ""};
         }},
        {changed({{"o", "h"}}), [](RedeTask& t) { t.source = "hook"; }},
        {changed({{"o", "a"}}), [](RedeTask& t) { t.source = "api"; }},
        {changed({{"o", "z"}}), [](RedeTask&) {}},
        {changed({{"o", 5}}), [](RedeTask&) {}},
        {changed({{"o", nullptr}}), [](RedeTask&) {}},
        {changed({{"g", 250}}), [](RedeTask& t) { t.progress = 0.25; }},
        {changed({{"g", 0}}), [](RedeTask& t) { t.progress = 0.0; }},
        {changed({{"g", 1000}}), [](RedeTask& t) { t.progress = 1.0; }},
        {changed({{"g", nullptr}}), [](RedeTask&) {}},
        {changed({{"k", A{3, 5}}}),
         [](RedeTask& t) {
             t.stepsDone = 3;
             t.stepsTotal = 5;
         }},
        {changed({{"k", A{nullptr, 4}}}), [](RedeTask& t) { t.stepsTotal = 4; }},
        {changed({{"k", A{nullptr, nullptr}}}), [](RedeTask&) {}},
        {changed({{"k", nullptr}, {"w", nullptr}, {"e", nullptr}}), [](RedeTask&) {}},
        {changed({{"b", "dev"}, {"m", "Linting"}}),
         [](RedeTask& t) {
             t.branch = "dev";
             t.step = "Linting";
         }},
        {changed({{"b", nullptr}, {"m", nullptr}, {"t0", nullptr}, {"t1", nullptr}}), [](RedeTask&) {}},
        {changed({{"t0", -5}, {"t1", 0}}),
         [](RedeTask& t) {
             // Times before 1970 are valid, so a negative second count must not be taken for an
             // error, as it is for "el".
             t.startedAt = Date::fromUnix(-5);
             t.finishedAt = Date::fromUnix(0);
         }},
        {changed({{"tu", belowTwo63}}), [](RedeTask& t) { t.updatedAt = Date::fromUnix(belowTwo63); }},
        {changed({{"tu", -belowTwo63}}), [](RedeTask& t) { t.updatedAt = Date::fromUnix(-belowTwo63); }},
        {changed({{"el", belowTwo63}}), [](RedeTask& t) { t.elapsedS = static_cast<std::int64_t>(belowTwo63); }},
        {changed({{"n", repeated("题", 80)}, {"p", repeated("p", 40)}}),
         [](RedeTask& t) {
             // Eighty copies of a three-byte character make 240 bytes, yet the title is accepted:
             // the limit counts characters, not bytes.
             t.title = repeated("题", 80);
             t.project = repeated("p", 40);
         }},
        {changed({{"zz", A{1, 2}}, {"v", 9}}), [](RedeTask&) {}},
        {changed({{"a", "u"}}),
         [](RedeTask& t) {
             // The agent letter decides two fields, the agent and the prefix of the rebuilt id.
             // The digits under "i" are the same as in the base dictionary.
             t.agent = Agent::cursor;
             t.id = "cursor:0123abcd";
         }},
    };
    for (const Row& row : rows) {
        // The task that the unchanged dictionary expands to. row.expect then edits it into the
        // expected result.
        RedeTask expected =
            RedeTask::make("codex:0123abcd", Agent::codex, "Title", "proj", TaskStatus::running, std::nullopt,
                           std::nullopt, std::nullopt, Date::fromUnix(1714552200), std::nullopt, 5);
        row.expect(expected);
        test::CapturingDiagnostics log;
        RedeTask task;
        // An ASSERT, because after an exception the comparison below would look at a
        // default-constructed task.
        ASSERT_NO_THROW(task = TaskCodec::expand(row.dictionary, log)) << describe(row.dictionary);
        EXPECT_EQ(task, expected) << describe(row.dictionary);
        // Ignoring an unknown key or source is silent; the log is reserved for changed values.
        EXPECT_TRUE(log.warnings().empty());
    }
}

// Seven of five steps becomes five of five, and the change is reported instead of the task being
// refused.
TEST(TaskCodecExpand, ClampsDoneToTotalWithOneLogLineEvenWhenRejectedLater) {
    using A = JSONValue::Array;
    test::CapturingDiagnostics log;
    const RedeTask task = TaskCodec::expand(changed({{"k", A{7, 5}}}), log);
    EXPECT_EQ(task.stepsDone, 5);
    EXPECT_EQ(task.stepsTotal, 5);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"Rede: clamped k.done to k.total"});

    // The warning is written while "k" is read and is not taken back when the empty "e" array is
    // refused afterwards.
    test::CapturingDiagnostics laterRejection;
    EXPECT_EQ(protocolErrorOf([&] {
                  TaskCodec::expand(changed({{"k", A{7, 5}}, {"e", A{}}}), laterRejection);
              }),
              ProtocolError::invalidTask);
    EXPECT_EQ(laterRejection.warnings().size(), 1u);

    // An overlong title is refused before "k" is looked at, so nothing is logged. Together with
    // the case above this fixes the order of the checks: moving the title check behind the counts
    // would break it.
    test::CapturingDiagnostics earlierRejection;
    EXPECT_EQ(protocolErrorOf([&] {
                  TaskCodec::expand(changed({{"k", A{7, 5}}, {"n", repeated("n", 81)}}), earlierRejection);
              }),
              ProtocolError::invalidTask);
    EXPECT_TRUE(earlierRejection.warnings().empty());
}

TEST(TaskCodec, CountPairsAndSourceNames) {
    using A = JSONValue::Array;
    // Despite the name, the length is not part of this check: an empty array and one of three both
    // pass. It judges the slots alone, which must be null or a count from 0 up to, but not
    // including, 2^63. expand refuses arrays that do not have two slots by other means.
    EXPECT_TRUE(TaskCodec::isCountPair(A{}));
    EXPECT_TRUE(TaskCodec::isCountPair(A{nullptr, 0, belowTwo63}));
    EXPECT_FALSE(TaskCodec::isCountPair(A{two63}));
    EXPECT_FALSE(TaskCodec::isCountPair(A{-0.5}));
    EXPECT_FALSE(TaskCodec::isCountPair(A{false}));

    EXPECT_EQ(TaskCodec::sourceName("h"), "hook");
    EXPECT_EQ(TaskCodec::sourceName("l"), "log");
    EXPECT_EQ(TaskCodec::sourceName("c"), "cli");
    EXPECT_EQ(TaskCodec::sourceName("a"), "api");
    // Only the one-letter codes are known here. A full source name is not accepted in place of its
    // code, whereas a full status name such as "running" is.
    EXPECT_EQ(TaskCodec::sourceName("hook"), std::nullopt);
    EXPECT_EQ(TaskCodec::sourceName("H"), std::nullopt);
}

// Random valid tasks over the whole value space the compact form carries.
RedeTask randomTask(std::mt19937_64& random) {
    // Returns one of its arguments at random. The common type lets string literals of different
    // lengths share one array, as const char*.
    const auto pick = [&](auto... values) {
        const std::array<std::common_type_t<decltype(values)...>, sizeof...(values)> all{values...};
        return all[random() % all.size()];
    };
    const auto chance = [&] { return random() % 2 == 0; };
    const auto date = [&] {
        // Whole and fractional seconds on both sides of 1970, far and near.
        const double scale = pick(1.0, 1e3, 1e9, 4e12);
        return Date::fromUnix(std::uniform_real_distribution<double>(-scale, scale)(random));
    };
    // Draws 0 to limit characters, both ends included, so texts of exactly the allowed length
    // occur. The pieces take one to four bytes each, and the quote, backslash and newline have to
    // be escaped in JSON.
    const auto text = [&](std::size_t limit) {
        std::string out;
        for (auto n = random() % (limit + 1); n > 0; --n)
            out += pick("a", "Z", " ", "é", "会", "\xF0\x9F\x98\x80", "\"", "\\", "\n");
        return out;
    };
    const Agent agent = allAgents[random() % 3];
    // Eight digits and the terminating NUL. The padding in the format matters, since a shorter
    // number would give an id that is not valid.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));

    RedeTask task;
    // The prefix must agree with the agent, because the compact form sends only the agent and the
    // digits and expand rebuilds the prefix from them.
    task.id = std::string(rawValue(agent)) + ":" + digits;
    task.agent = agent;
    task.title = text(RedeTask::titleLimit);
    task.project = text(RedeTask::projectLimit);
    // Mixes coded statuses with ones that have no code, the empty string included; those have to
    // come back unchanged.
    task.status = pick("queued", "running", "waiting_input", "done", "failed", "cancelled", "unknown", "paused", "");
    if (chance()) task.branch = text(RedeTask::branchLimit);
    if (chance()) task.progress = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    if (chance()) task.step = text(RedeTask::stepLimit);
    if (chance()) {
        // Integers below 2^53 are exact in a double, so the count survives a JSON number. The
        // large range also makes done exceed total often, which exercises the clamp.
        const std::uint64_t limit = chance() ? 100 : 1ULL << 53;
        task.stepsDone = static_cast<std::int64_t>(random() % limit);
    }
    if (chance()) task.stepsTotal = static_cast<std::int64_t>(random() % 100);
    // validate() would refuse a waiting task without this entry, so it is forced for that status
    // and optional for the others. The error below follows the same rule for "failed".
    if (chance() || task.status == "waiting_input") {
        task.waiting = Waiting{pick(Waiting::Kind::permission, Waiting::Kind::question, Waiting::Kind::review),
                               text(RedeTask::promptLimit)};
    }
    if (chance() || task.status == "failed") {
        // text(8) can come out empty, so the round trip also has to tell an empty code from no
        // code.
        task.error =
            TaskFailure{text(RedeTask::summaryLimit), chance() ? std::optional<std::string>(text(8)) : std::nullopt};
    }
    if (chance()) task.startedAt = date();
    task.updatedAt = date();
    if (chance()) task.finishedAt = date();
    task.elapsedS = static_cast<std::int64_t>(random() % (1ULL << 53));
    if (chance()) task.source = pick("hook", "log", "cli", "api", "ide", "");
    return task;
}

// What survives the compact form: whole seconds, per-mille progress, known sources, done ≤ total.
RedeTask wireImage(RedeTask task) {
    // Floor, to match compact on negative times: −0.5 becomes −1.
    const auto whole = [](Date date) { return Date::fromUnix(std::floor(date.unixSeconds())); };
    task.updatedAt = whole(task.updatedAt);
    if (task.startedAt) task.startedAt = whole(*task.startedAt);
    if (task.finishedAt) task.finishedAt = whole(*task.finishedAt);
    // Repeats the per-mille rounding and the division on the way back: 0.3337 gives 334 and
    // returns as 0.334.
    if (task.progress) task.progress = std::round(*task.progress * 1000.0) / 1000.0;
    if (task.source &&
        !(*task.source == "hook" || *task.source == "log" || *task.source == "cli" || *task.source == "api")) {
        // "ide" and the empty string have no code, so compact leaves them out and they come back
        // as unset.
        task.source.reset();
    }
    // The clamp needs both counts; a done count without a total passes unchanged.
    if (task.stepsDone && task.stepsTotal && *task.stepsDone > *task.stepsTotal) task.stepsDone = task.stepsTotal;
    return task;
}

TEST(TaskCodecRoundTrip, RandomTasks) {
    // The fixed seed makes a failing task come up again on the next run.
    std::mt19937_64 random(1103);
    for (int n = 0; n < 2000; ++n) {
        const RedeTask task = randomTask(random);
        // Checks the generator first. An invalid random task would otherwise look like a fault in
        // the codec.
        ASSERT_NO_THROW(task.validate()) << task.id;
        test::CapturingDiagnostics log;
        const Object dictionary = TaskCodec::compact(task);
        const RedeTask expanded = TaskCodec::expand(dictionary, log);
        EXPECT_EQ(expanded, wireImage(task)) << JSONValue(dictionary).serialized();
        const bool clamped = task.stepsDone && task.stepsTotal && *task.stepsDone > *task.stepsTotal;
        // A clamped task cannot reproduce its dictionary: [7,5] expands to 5 of 5, which compacts
        // to [5,5].
        if (!clamped) {
            EXPECT_EQ(TaskCodec::compact(expanded), dictionary) << JSONValue(dictionary).serialized();
        }
        // This count has to be checked before the next line, which decodes into the same log and
        // adds a second warning for a clamped task.
        EXPECT_EQ(log.warnings().size(), clamped ? 1u : 0u);
        EXPECT_EQ(TaskCodec::decodeCompact(TaskCodec::encodeCompact(task), log), wireImage(task));
    }
}

// Here an unset progress, step, start or finish time is written as null, where the compact form
// omits it. The other optional fields, such as the branch, do not appear at all when unset. The
// keys come out sorted, and the id keeps its agent prefix.
TEST(TaskCodecFullJSON, WritesNullsForTheFourOptionalKeys) {
    EXPECT_EQ(TaskCodec::encode(minimalTask()),
              R"({"agent":"codex","elapsed_s":42,"finished_at":null,"id":"codex:0123abcd","progress":null,)"
              R"("project":"rede","started_at":null,"status":"running","step":null,"title":"Fix the flaky build",)"
              R"("updated_at":"2024-05-01T08:30:00Z"})");
    RedeTask fractional = minimalTask();
    // The fraction is dropped when writing, not rounded: 0.75 s past 08:30:00 still reads
    // 08:30:00.
    fractional.updatedAt = Date::fromUnix(test::sampleUnixTime + 0.75);
    EXPECT_NE(TaskCodec::encode(fractional).find(R"("updated_at":"2024-05-01T08:30:00Z")"), std::string::npos);
    EXPECT_EQ(protocolErrorOf([] {
                  RedeTask invalid = minimalTask();
                  invalid.elapsedS = -1;
                  TaskCodec::encode(invalid);
              }),
              ProtocolError::invalidTask);
}

TEST(TaskCodecFullJSON, PythonReadsSortedKeysAndWholeIntegers) {
    RedeTask task = fullTask();
    task.stepsDone = 9007199254740992; // 2^53: still written as a plain integer
    const std::string written = TaskCodec::encode(task) + "\n" + TaskCodec::encodeCompact(task) + "\n";
    // Re-dumping with sorted keys reproduces the text only if ours were sorted and
    // integers carried no fraction (Python keeps int and float apart).
    const std::string output = test::oracle::runPython(R"(
import json, sys
for line in sys.stdin:
    value = json.loads(line)
    print(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
    print(type(value.get("elapsed_s", value.get("el"))).__name__)
)",
                                                       written);
    // For each input line the script prints the re-dumped text and then the type of the elapsed
    // time, which it finds under "elapsed_s" in the full form and under "el" in the compact one. A
    // value written as 42.0 would be reported as float.
    EXPECT_EQ(output, TaskCodec::encode(task) + "\nint\n" + TaskCodec::encodeCompact(task) + "\nint\n");
}

TEST(TaskCodecFullJSON, ReadsWhatItWritesAndRefusesTheRest) {
    const RedeTask task = fullTask();
    EXPECT_EQ(TaskCodec::decode(TaskCodec::encode(task)), task);
    EXPECT_EQ(TaskCodec::decode(TaskCodec::encode(minimalTask())), minimalTask());

    const Object written = JSONValue::parseObject(TaskCodec::encode(minimalTask()));
    // All eleven keys are required. The four that may be null have to be present all the same, so
    // leaving one out is an invalid task and not another way of saying "not set".
    for (const char* key : {"id", "agent", "title", "project", "status", "progress", "step", "started_at", "updated_at",
                            "finished_at", "elapsed_s"}) {
        Object missing = written;
        missing.erase(key);
        EXPECT_EQ(protocolErrorOf([&] { TaskCodec::decode(JSONValue(missing).serialized()); }),
                  ProtocolError::invalidTask)
            << key;
    }

    // Works on a copy of the valid object, so each call differs from it in one key.
    const auto decodeWith = [&](std::string_view key, JSONValue value) {
        Object object = written;
        object.insert_or_assign(std::string(key), std::move(value));
        return JSONValue(object).serialized();
    };
    // Reading keeps a fraction of a second although encode does not write one.
    EXPECT_EQ(TaskCodec::decode(decodeWith("updated_at", "2024-05-01T08:30:00.250Z")).updatedAt,
              Date::fromUnix(test::sampleUnixTime + 0.25));
    // The offset is applied: 10:30 at +02:00 is 08:30 UTC.
    EXPECT_EQ(TaskCodec::decode(decodeWith("started_at", "2024-05-01T10:30:00+02:00")).startedAt,
              Date::fromUnix(test::sampleUnixTime));
    // A space in place of the "T", and no zone, make the text unreadable as a date. That is
    // malformed, not invalid.
    EXPECT_EQ(protocolErrorOf([&] { TaskCodec::decode(decodeWith("updated_at", "2024-05-01 08:30:00")); }),
              ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([&] { TaskCodec::decode(decodeWith("finished_at", "1714552200")); }),
              ProtocolError::malformed);
    // A null where text is required is a wrong type and so malformed, while the same key left out
    // was an invalid task above.
    EXPECT_EQ(protocolErrorOf([&] { TaskCodec::decode(decodeWith("id", nullptr)); }), ProtocolError::malformed);
    // This text parses well and breaks a limit of the task itself, so the error changes to
    // invalidTask. The failed status without an error below is the same kind of case.
    EXPECT_EQ(protocolErrorOf([&] { TaskCodec::decode(decodeWith("title", repeated("t", 81))); }),
              ProtocolError::invalidTask);
    EXPECT_EQ(protocolErrorOf([&] { TaskCodec::decode(decodeWith("status", "failed")); }), ProtocolError::invalidTask);
    EXPECT_EQ(protocolErrorOf([] { TaskCodec::decode("[1]"); }), ProtocolError::malformed);
    EXPECT_EQ(protocolErrorOf([] { TaskCodec::decode("{"); }), ProtocolError::malformed);

    EXPECT_EQ(TaskCodec::decodeDate(JSONValue("2024-05-01T08:30:00Z")), Date::fromUnix(test::sampleUnixTime));
    // The full form takes dates as text only; numeric seconds belong to the compact form.
    EXPECT_EQ(protocolErrorOf([] { TaskCodec::decodeDate(JSONValue(1714552200)); }), ProtocolError::malformed);
}

} // namespace
} // namespace rede
