/*
 * Feeds hand-written log lines to SessionLogParser and checks the tasks and state they leave
 * behind. A test builds a parser for one agent and a session name, passes records to consume() in
 * log order, then reads tasks(), state() or malformedLines(). The order matters, since a record
 * acts on the task that earlier records left open. No file or clock takes part: dates come from
 * the records, so elapsed times can be worked out by hand. Two tests also call helpers of
 * TaskLifecycle directly, for elapsed seconds and for clipped text.
 */
#include "kit/logs/session_log_parser.hpp"

#include "kit/logs/task_lifecycle.hpp"
#include "kit/platform/date.hpp"
#include "kit/platform/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace rede {
namespace {

// Pastes its arguments into the JSON unescaped, so a caller has to escape a quote or a backslash
// itself. The result carries no newline, because consume() is given a line without its end.
std::string claudePrompt(std::string_view text, std::string_view uuid, std::string_view time,
                         std::string_view cwd = "/home/ada/proj") {
    return R"({"type":"user","cwd":")" + std::string(cwd) + R"(","message":{"content":")" + std::string(text) +
           R"("},"uuid":")" + std::string(uuid) + R"(","timestamp":")" + std::string(time) + R"("})";
}

// Dereferences the parse result unchecked, so it may only be given text known to be a valid date.
Date at(std::string_view rfc3339) { return *parseRFC3339(rfc3339, true); }

// A line counts as malformed once unless it holds exactly one JSON object, and the verdict is the
// same for all agents. An unknown type or an integer too large for 64 bits still makes one object,
// so both pass.
TEST(SessionLogParser, CountsLinesThatAreNotOneJSONObject) {
    // Thousands of opened arrays of which the cases below close at most one, so the line is both
    // very deep and unfinished. The parser has to come back with a count of one, not run out of
    // stack.
    const std::string deep(3000, '[');
    // Only a line of no bytes is skipped: a lone space or carriage return counts. An integer of 30
    // digits passes, but 1e400, which no double can hold, does not. The last case passes its
    // length because the string would otherwise end at the NUL: {"a":1} is 7 characters, and the
    // NUL is the eighth.
    const struct {
        std::string line;
        std::int64_t malformed;
    } cases[] = {
        {"", 0},
        {"{}", 0},
        {"{\"type\":\"unheard_of\"}", 0},
        {"{\"a\":1}\r", 0}, // CRLF logs leave a carriage return
        {"\xEF\xBB\xBF{\"a\":1}", 0},
        {"{\"big\":123456789012345678901234567890}", 0},
        {"{\"big\":-123456789012345678901234567890}", 0},
        {"[1,2,3]", 1},
        {"\"text\"", 1},
        {"42", 1},
        {"null", 1},
        {"not json", 1},
        {"{\"a\":1} {\"b\":2}", 1},
        {"{\"a\":", 1},
        {" ", 1},
        {"\r", 1},
        {"{\"a\":\"\xFF\xFE\"}", 1},
        {"{\"a\":\"\\ud800\"}", 1},
        {"{\"a\":1e400}", 1},
        {"{\"a\":[" + deep + "]}", 1},
        {"{\"a\":123456789012345678901234567890," + deep + "}", 1},
        {std::string("{\"a\":1}\0", 8), 1},
    };
    // A new parser for each pair of line and agent means the count read afterwards belongs to that
    // one line.
    for (const auto& c : cases) {
        for (Agent agent : allAgents) {
            SessionLogParser parser(agent, "malformed");
            parser.consume(c.line);
            // Cut to 60 bytes so that a failure does not print the thousands of brackets.
            EXPECT_EQ(parser.malformedLines(), c.malformed) << c.line.substr(0, 60);
            EXPECT_TRUE(parser.tasks().empty());
        }
    }
}

// Accepting an odd line is not enough: its content has to have its effect too. One prompt follows
// a byte order mark and the other shares its object with an integer of 2^128, and each must begin
// a task with the right title.
TEST(SessionLogParser, ValuesBeyondTheFastReaderStillReachTheHandler) {
    SessionLogParser parser(Agent::claude, "fallback");
    parser.consume("\xEF\xBB\xBF" + claudePrompt("First", "f1", "2026-01-05T10:00:00Z"));
    std::string big = claudePrompt("Second", "f2", "2026-01-05T10:00:01Z");
    // Position 1 is just behind the opening brace, so the huge number is the first member and is
    // met before the keys that describe the prompt.
    big.insert(1, R"("tokens":340282366920938463463374607431768211456,)");
    parser.consume(big);
    ASSERT_EQ(parser.tasks().size(), 2u);
    EXPECT_EQ(parser.tasks()[1].title, "Second");
    EXPECT_EQ(parser.malformedLines(), 0);
}

// A new prompt may change two things in the task it leaves open, the status and the waiting state.
// Comparing the whole task with an edited copy makes a change to a further compared field fail as
// well.
TEST(SessionLogParser, BeginningATaskLeavesTheOpenOneUnknownAndOtherwiseUntouched) {
    SessionLogParser parser(Agent::claude, "leave-behind");
    parser.consume(claudePrompt("Ask me", "l1", "2026-01-05T10:00:00Z"));
    parser.consume(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"q","name":"AskUserQuestion","input":{}}]},"uuid":"l2","timestamp":"2026-01-05T10:00:30Z"})");
    ASSERT_EQ(parser.tasks().back().status, "waiting_input");
    // A copy, not a reference: the next prompt changes this task and adds another to the list it
    // lives in.
    const RedeTask before = parser.tasks().back();

    parser.consume(claudePrompt("Next", "l3", "2026-01-05T10:05:00Z"));
    ASSERT_EQ(parser.tasks().size(), 2u);
    RedeTask expected = before;
    expected.status = "unknown";
    expected.waiting.reset();
    EXPECT_EQ(parser.tasks()[0], expected);
    // Ids number the tasks of a session from 1, while state().current is an index from 0. The
    // second task therefore has ordinal 2 here and index 1 below.
    EXPECT_EQ(parser.tasks()[1].id, RedeTask::hashedID(Agent::claude, "leave-behind", 2));
    EXPECT_EQ(parser.state().current, 1);
    // The question asked under the old task must not block the new one, so the set is emptied when
    // a task begins. The late result for call q then finds nothing to release.
    EXPECT_TRUE(parser.state().blockingTools.empty());

    // An output for a call of the earlier task only touches the new one.
    parser.consume(
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"q"}]},"uuid":"l4","timestamp":"2026-01-05T10:05:09Z"})");
    EXPECT_EQ(parser.tasks()[1].status, "running");
    EXPECT_EQ(parser.tasks()[1].step, "正在处理");
    // The late result still counts as activity of the open task: 10:05:09 less its start at
    // 10:05:00 gives 9 seconds.
    EXPECT_EQ(parser.tasks()[1].elapsedS, 9);
    EXPECT_EQ(parser.tasks()[0], expected);
}

// Limits count characters, not bytes, and the ellipsis is one of them. A title may have 80
// characters and a project 40, and text exactly at the limit stays whole.
TEST(SessionLogParser, ClipsTitlesAndProjectsByCharacters) {
    const std::string eighty(80, 't');
    // Two Chinese characters and 39 letters make 41 characters, one too many, though 45 bytes in
    // UTF-8. Clipped it is 2 + 37 letters + the ellipsis = 40.
    const std::string project41 = "项目" + std::string(39, 'p');
    // Each prompt's record first moves the still open task to its directory,
    // so every task is checked as it begins.
    SessionLogParser parser(Agent::claude, "clip");
    parser.consume(claudePrompt(eighty, "c1", "2026-01-05T10:00:00Z", "/w/" + project41));
    EXPECT_EQ(parser.tasks().back().title, eighty);
    EXPECT_EQ(parser.tasks().back().project, "项目" + std::string(37, 'p') + "…");
    parser.consume(claudePrompt(eighty + "u", "c2", "2026-01-05T10:00:01Z", "/"));
    // 81 characters become 79 and the ellipsis, which is 80 again.
    EXPECT_EQ(parser.tasks().back().title, std::string(79, 't') + "…");
    EXPECT_EQ(parser.tasks().back().project, "/");
    // The first task was begun under /w but now shows the root, because the second prompt's
    // directory was applied to it before it was left behind.
    EXPECT_EQ(parser.tasks().front().project, "/");
    parser.consume(claudePrompt("x", "c3", "2026-01-05T10:00:02Z", "/w/trailing/"));
    EXPECT_EQ(parser.tasks().back().project, "trailing");
    EXPECT_EQ(parser.tasks().size(), 3u);

    SessionLogParser noCwd(Agent::codex, "no-cwd");
    noCwd.consume(
        R"({"timestamp":"2026-01-05T10:00:00Z","type":"event_msg","payload":{"type":"user_message","message":"hi"}})");
    // An empty directory counts as none: the placeholder project stays, and since nothing changed,
    // the later date of this record is not taken over either.
    noCwd.consume(R"({"timestamp":"2026-01-05T10:00:01Z","type":"turn_context","payload":{"cwd":""}})");
    ASSERT_EQ(noCwd.tasks().size(), 1u);
    EXPECT_EQ(noCwd.tasks()[0].project, "未知项目");
    EXPECT_EQ(noCwd.tasks()[0].updatedAt, at("2026-01-05T10:00:00Z"));
}

// Two kinds of update are told apart. A tool output touches the task whatever it changes, while a
// turn context counts only if it alters something. In both cases updatedAt may grow but not
// shrink.
TEST(SessionLogParser, UpdateRuleMovesUpdatedAtOnlyForwardAndOnlyOnChangeOrForce) {
    SessionLogParser parser(Agent::codex, "update-rule");
    auto line = [&](std::string_view time, std::string_view payload) {
        parser.consume(R"({"timestamp":")" + std::string(time) + R"(","type":"response_item","payload":)" +
                       std::string(payload) + "}");
    };
    parser.consume(
        R"({"timestamp":"2026-01-05T10:00:00.000Z","type":"event_msg","payload":{"type":"user_message","message":"go"}})");
    // The reference stays usable because no later record in this test begins a task, so the list
    // does not grow under it.
    const RedeTask& task = parser.tasks().back();

    // Forced touch with a later date: 59.9 s truncate to 59.
    line("2026-01-05T10:00:59.900Z", R"({"type":"function_call_output","call_id":"none"})");
    EXPECT_EQ(task.updatedAt, at("2026-01-05T10:00:59.900Z"));
    EXPECT_EQ(task.elapsedS, 59);
    // An earlier date never moves it back.
    line("2026-01-05T09:00:00Z", R"({"type":"function_call_output","call_id":"none"})");
    EXPECT_EQ(task.updatedAt, at("2026-01-05T10:00:59.900Z"));
    // An unforced change that changes nothing keeps the date.
    parser.consume(R"({"timestamp":"2026-01-05T11:00:00Z","type":"turn_context","payload":{}})");
    EXPECT_EQ(task.updatedAt, at("2026-01-05T10:00:59.900Z"));

    // Dates keep their fraction while elapsed seconds drop it: after half a second updatedAt has
    // moved, yet elapsedS is still 0.
    SessionLogParser half(Agent::codex, "update-rule-half");
    half.consume(
        R"({"timestamp":"2026-01-05T10:00:00.000Z","type":"event_msg","payload":{"type":"user_message","message":"go"}})");
    half.consume(
        R"({"timestamp":"2026-01-05T10:00:00.500Z","type":"response_item","payload":{"type":"function_call_output","call_id":"x"}})");
    EXPECT_EQ(half.tasks().back().elapsedS, 0);
    EXPECT_EQ(half.tasks().back().updatedAt, at("2026-01-05T10:00:00.500Z"));
}

// A task without a start (a resumed one, say) counts its elapsed time from
// the record's own date, even when that date is earlier than the task's.
TEST(SessionLogParser, ElapsedWithoutAStartCountsFromTheRecordDate) {
    // With the task dated 10:01:00, a record of 10:00:00 gives 60 seconds and one of 10:00:59.5
    // gives half a second, cut to 0. A record of 10:02:00 first moves the task's date to its own,
    // so the difference is 0.
    const struct {
        const char* record;
        const char* updated;
        std::int64_t elapsed;
    } cases[] = {
        {"2026-01-05T10:00:00Z", "2026-01-05T10:01:00Z", 60},
        {"2026-01-05T10:00:59.500Z", "2026-01-05T10:01:00Z", 0},
        {"2026-01-05T10:02:00Z", "2026-01-05T10:02:00Z", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        // Built by hand because a task begun by a prompt would have a start. current is the index
        // of the open task; the record has to find it there to touch it.
        SessionLogState state;
        state.agent = Agent::codex;
        state.sessionID = "no-start";
        RedeTask task;
        task.id = RedeTask::hashedID(Agent::codex, "no-start", 1);
        task.agent = Agent::codex;
        task.title = "Resumed";
        task.project = "p";
        task.status = "running";
        task.updatedAt = at("2026-01-05T10:01:00Z");
        task.source = "log";
        state.tasks.push_back(task);
        state.current = 0;
        SessionLogParser parser(std::move(state));
        parser.consume(R"({"timestamp":")" + std::string(c.record) +
                       R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"x"}})");
        EXPECT_EQ(parser.tasks()[0].updatedAt, at(c.updated));
        EXPECT_EQ(parser.tasks()[0].elapsedS, c.elapsed);
    }
}

TEST(SessionLogParser, FinishingTwiceChangesNothing) {
    SessionLogParser parser(Agent::claude, "finish-twice");
    parser.consume(claudePrompt("Work", "w1", "2026-01-05T10:00:00Z"));
    const std::string end =
        R"({"type":"assistant","message":{"content":[],"stop_reason":"end_turn"},"uuid":"UUID","timestamp":"TIME"})";
    // The capitals are placeholders, found by case, so the lower-case key "uuid" is not hit. Both
    // strings are replaced in a fresh copy, which leaves the template usable for the next call.
    auto endAt = [&](std::string uuid, std::string time) {
        std::string s = end;
        s.replace(s.find("UUID"), 4, uuid);
        s.replace(s.find("TIME"), 4, time);
        parser.consume(s);
    };
    endAt("e1", "2026-01-05T10:00:10Z");
    const RedeTask finished = parser.tasks().back();
    EXPECT_EQ(finished.status, "done");
    endAt("e2", "2026-01-05T10:00:20Z");
    // An API error would end an open task differently, but here the task is already done, so
    // neither its status nor its finish date may move.
    parser.consume(
        R"({"type":"assistant","isApiErrorMessage":true,"message":{},"uuid":"e3","timestamp":"2026-01-05T10:00:30Z"})");
    EXPECT_EQ(parser.tasks().back(), finished);
}

// Every route a user's text takes in either agent's log treats each marker
// alike: the open task is cancelled and no task begins with the marker.
TEST(SessionLogParser, EveryInterruptionMarkerCancelsAndBeginsNothing) {
    auto codexLine = [](std::string_view time, std::string_view payload, std::string_view type = "event_msg") {
        return R"({"timestamp":")" + std::string(time) + R"(","type":")" + std::string(type) + R"(","payload":)" +
               std::string(payload) + "}";
    };
    auto codexEvent = [&](std::string_view text) {
        return codexLine("2026-01-05T10:00:09Z", R"({"type":"user_message","message":")" + std::string(text) + R"("})");
    };
    auto codexItem = [&](std::string_view text) {
        return codexLine("2026-01-05T10:00:09Z",
                         R"({"type":"message","role":"user","content":[{"type":"input_text","text":")" +
                             std::string(text) + R"("}]})",
                         "response_item");
    };
    // Each route pairs the records that open one task with a function that wraps a marker the way
    // that route carries user text. The turn mode route needs two opening records, as a started
    // turn precedes its message.
    const struct {
        const char* route;
        Agent agent;
        std::vector<std::string> opening;
        std::function<std::string(std::string_view)> marker;
    } routes[] = {
        {"claude text content",
         Agent::claude,
         {claudePrompt("Go", "m1", "2026-01-05T10:00:00Z")},
         [](std::string_view m) {
             return R"({"type":"user","message":{"content":[{"type":"text","text":")" + std::string(m) +
                    R"("}]},"uuid":"m2","timestamp":"2026-01-05T10:00:09Z"})";
         }},
        {"claude plain content",
         Agent::claude,
         {claudePrompt("Go", "m1", "2026-01-05T10:00:00Z")},
         [](std::string_view m) { return claudePrompt(m, "m2", "2026-01-05T10:00:09Z"); }},
        {"codex message event",
         Agent::codex,
         {codexLine("2026-01-05T10:00:00Z", R"({"type":"user_message","message":"Go"})")},
         codexEvent},
        {"codex message item",
         Agent::codex,
         {codexLine("2026-01-05T10:00:00Z", R"({"type":"user_message","message":"Go"})")},
         codexItem},
        {"codex turn mode",
         Agent::codex,
         {codexLine("2026-01-05T10:00:00Z", R"({"type":"task_started","turn_id":"t1"})"),
          codexLine("2026-01-05T10:00:00Z", R"({"type":"user_message","message":"Go"})")},
         codexEvent},
    };
    for (const auto& route : routes) {
        for (std::string_view marker : {"[Request interrupted by user]", "[Request interrupted by the user]",
                                        "[Request interrupted by user for tool use]"}) {
            SCOPED_TRACE(std::string(route.route) + ": " + std::string(marker));
            SessionLogParser parser(route.agent, "markers");
            for (const auto& line : route.opening) parser.consume(line);
            ASSERT_EQ(parser.tasks().size(), 1u);
            ASSERT_EQ(parser.tasks()[0].status, "running");
            parser.consume(route.marker(marker));
            ASSERT_EQ(parser.tasks().size(), 1u);
            EXPECT_EQ(parser.tasks()[0].title, "Go");
            EXPECT_EQ(parser.tasks()[0].status, "cancelled");
            EXPECT_EQ(parser.tasks()[0].step, "本轮已中止");
            EXPECT_EQ(parser.tasks()[0].finishedAt, at("2026-01-05T10:00:09Z"));
            // With nothing open, the marker still begins nothing.
            parser.consume(route.marker(marker));
            EXPECT_EQ(parser.tasks().size(), 1u);
        }
    }
}

// Fractions are cut, spans that run backwards or cannot be computed give 0, and spans too long for
// the type give its maximum. Infinity less infinity is not a number, so it falls under the 0
// cases.
TEST(SessionLogParser, ElapsedSecondsTruncateAndSaturate) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto max = std::numeric_limits<std::int64_t>::max();
    const struct {
        double start, end;
        std::int64_t seconds;
    } cases[] = {
        {0, 59.9, 59},
        {0, 0.5, 0},
        {0, 1, 1},
        {10, 5, 0},
        {0, -0.5, 0},
        {0, nan, 0},
        {nan, 0, 0},
        {0, inf, max},
        {-inf, inf, max},
        {inf, inf, 0},
        {-1e300, 1e300, max},
        {0, 9.2233720368547758e18, max},
        {0, 9.2e18, 9200000000000000000},
    };
    // The bound is tight: 9.2233720368547758e18 is 2^63 as a double, one past the largest value,
    // and saturates. 9.2e18 lies below it, is exact as a double and comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(TaskLifecycle::elapsedSeconds(Date{c.start}, Date{c.end}), c.seconds) << c.start << " → " << c.end;
}

// Invalid bytes are replaced before text is measured. Three bad bytes become three replacement
// characters, and a limit of 2 then leaves one of them and the ellipsis.
TEST(SessionLogParser, OutsideTextIsMadeValidBeforeItIsKept) {
    SessionLogParser parser(Agent::cursor, "name-\xFF-bytes");
    EXPECT_TRUE(text::isValidUTF8(parser.state().sessionID));
    EXPECT_EQ(parser.state().sessionID, "name-\uFFFD-bytes");

    EXPECT_EQ(TaskLifecycle::clippedText("ab\xFF", 80), "ab\uFFFD");
    EXPECT_EQ(TaskLifecycle::clippedText("\xFF\xFE\xFD", 2), "\uFFFD…");
    EXPECT_EQ(TaskLifecycle::clippedText("fine", 4), "fine");
}

} // namespace
} // namespace rede
