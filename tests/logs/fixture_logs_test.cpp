// Replays the logs under fixtures/: every "#=" line states what the parser
// must hold after the records above it.
//
//   #! agent codex | session rollout-1     header: parser agent and session id
//   ## ...                                 comment
//   #= tasks 2 | task 1 | status unknown   expectations, "key value" pairs
//
// Keys: tasks, malformed, session (parser fields); task N (1-based, default
// the last) selects the task for title, project, branch, status, step,
// waiting ("kind prompt" or -), progress ("done/total" or -), error, started,
// updated, finished (RFC 3339 or -), elapsed and ordinal (its id is the
// hashed id of that ordinal).
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/platform/date.hpp"

#include "logs/fixture_logs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace rede {
namespace {

namespace fs = std::filesystem;

// Yields at least one item, since text without the separator comes back whole and empty text gives
// one empty item. The items are views into s, so the line they come from must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = s.find(separator);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + separator.size());
    }
}

// Cuts at the first space only, so a title or prompt may contain spaces: "title Fix the build"
// gives "title" and "Fix the build". A key alone gets an empty value.
std::pair<std::string_view, std::string_view> keyValue(std::string_view item) {
    const auto space = item.find(' ');
    if (space == std::string_view::npos) return {item, {}};
    return {item.substr(0, space), item.substr(space + 1)};
}

std::string optionalDate(const std::optional<Date>& d) { return d ? formatRFC3339(*d, true) : "-"; }

// Parses the expected date and formats it again, so both sides of a comparison have the same
// spelling. An unreadable date becomes text that no formatted date can equal, and the failure
// shows what was written.
std::string normalDate(std::string_view text) {
    if (text == "-") return "-";
    auto d = parseRFC3339(text, true);
    return d ? formatRFC3339(*d, true) : "unreadable " + std::string(text);
}

// Works through the items from left to right with one selected task. A failed ASSERT leaves this
// function only, so the replay goes on with the next line of the log.
void check(const SessionLogParser& parser, std::string_view expectations, const std::string& where) {
    SCOPED_TRACE(where);
    // Starts at the last task, or at null when there is none, which is still fine for the keys
    // that concern the parser itself.
    const RedeTask* task = parser.tasks().empty() ? nullptr : &parser.tasks().back();
    for (auto item : split(expectations, " | ")) {
        auto [key, value] = keyValue(item);
        if (key == "tasks") {
            // Compared as text, so numbers in a fixture are written in plain decimal without
            // leading zeros.
            EXPECT_EQ(std::to_string(parser.tasks().size()), value);
            continue;
        }
        if (key == "malformed") {
            EXPECT_EQ(std::to_string(parser.malformedLines()), value);
            continue;
        }
        if (key == "session") {
            EXPECT_EQ(parser.state().sessionID, value);
            continue;
        }
        if (key == "task") {
            const auto index = std::stoul(std::string(value));
            ASSERT_GE(index, 1u);
            ASSERT_LE(index, parser.tasks().size());
            // The selection holds for the items that follow, until another "task" item on the same
            // line. "task 1" is element 0, and the two checks above keep the index within the
            // list.
            task = &parser.tasks()[index - 1];
            continue;
        }
        // The keys below read the selected task, so the check has to stop here before a null
        // pointer is used.
        ASSERT_NE(task, nullptr) << "no task for " << key;
        const RedeTask& t = *task;
        if (key == "title")
            EXPECT_EQ(t.title, value);
        else if (key == "project")
            EXPECT_EQ(t.project, value);
        else if (key == "branch")
            EXPECT_EQ(t.branch.value_or("-"), value);
        else if (key == "status")
            EXPECT_EQ(t.status, value);
        else if (key == "step")
            EXPECT_EQ(t.step.value_or("-"), value);
        else if (key == "waiting")
            EXPECT_EQ(t.waiting ? std::string(rawValue(t.waiting->kind)) + " " + t.waiting->prompt : "-", value);
        else if (key == "progress") {
            // Shows a count only when both halves are known: 2 of 5 gives "2/5", and a missing
            // half gives "-".
            std::string actual = "-";
            if (t.stepsDone && t.stepsTotal)
                actual = std::to_string(*t.stepsDone) + "/" + std::to_string(*t.stepsTotal);
            EXPECT_EQ(actual, value);
            // The derived fraction must match the counts, 0.4 for 2 of 5. With a total of 0 there
            // is nothing to divide by, so progress has to be absent.
            if (t.stepsDone && t.stepsTotal && *t.stepsTotal > 0) {
                ASSERT_TRUE(t.progress.has_value());
                EXPECT_DOUBLE_EQ(*t.progress, double(*t.stepsDone) / double(*t.stepsTotal));
            } else {
                EXPECT_FALSE(t.progress.has_value());
            }
        } else if (key == "error")
            EXPECT_EQ(t.error ? t.error->summary : "-", value);
        else if (key == "started")
            EXPECT_EQ(optionalDate(t.startedAt), normalDate(value));
        else if (key == "updated")
            EXPECT_EQ(formatRFC3339(t.updatedAt, true), normalDate(value));
        else if (key == "finished")
            EXPECT_EQ(optionalDate(t.finishedAt), normalDate(value));
        else if (key == "elapsed")
            EXPECT_EQ(std::to_string(t.elapsedS), value);
        else if (key == "ordinal")
            EXPECT_EQ(t.id,
                      RedeTask::hashedID(parser.agent(), parser.state().sessionID, std::stoll(std::string(value))));
        else
            ADD_FAILURE() << "unknown expectation key " << key;
    }
}

std::vector<fs::path> fixtureLogs() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(test::fixtureLogFolder()))
        if (entry.path().extension() == ".jsonl") out.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the order of the tests the same between
    // runs.
    std::sort(out.begin(), out.end());
    return out;
}

class FixtureLog : public ::testing::TestWithParam<fs::path> {};

TEST_P(FixtureLog, HoldsWhatEachStepExpects) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    // Empty until the first header. A later header replaces the parser, so one file can hold
    // several logs that share no state.
    std::optional<SessionLogParser> parser;
    std::string line;
    int number = 0;
    int checks = 0;
    while (std::getline(in, line)) {
        ++number;
        // Names the file and line, and number also counts blank lines and comments, so the
        // position matches what an editor shows.
        const std::string where = GetParam().filename().string() + ":" + std::to_string(number);
        if (line.empty() || line.starts_with("##")) continue;
        if (line.starts_with("#! ")) {
            const auto header = test::fixtureHeader(line);
            ASSERT_TRUE(header) << where;
            parser.emplace(header->agent, header->session);
            continue;
        }
        ASSERT_TRUE(parser) << where << ": header missing";
        if (line.starts_with("#= ")) {
            // Drops the three characters "#= " and checks the state left by the records read so
            // far.
            check(*parser, std::string_view(line).substr(3), where);
            ++checks;
            continue;
        }
        parser->consume(line);
        // Checks the tasks after each record, so an invalid state in between is found even where
        // the fixture states no expectation.
        for (const auto& task : parser->tasks()) {
            EXPECT_EQ(task.agent, parser->agent()) << where;
            EXPECT_NO_THROW(task.validate()) << where << " " << task.id;
        }
    }
    // A file without any "#=" line would otherwise pass without testing its results.
    EXPECT_GT(checks, 0);
}

// A parser that gives back its idle memory between any two lines reads on
// to the same state as one that never did.
TEST_P(FixtureLog, ReadsOnAlikeAfterGivingBackIdleMemory) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    std::optional<SessionLogParser> plain;
    std::optional<SessionLogParser> released;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("#! ")) {
            // A new header ends the previous log, so the two parsers are compared now, before both
            // are replaced. At the first header there is nothing to compare.
            if (plain) {
                EXPECT_EQ(plain->state(), released->state());
            }
            const auto header = test::fixtureHeader(line);
            ASSERT_TRUE(header);
            plain.emplace(header->agent, header->session);
            released.emplace(header->agent, header->session);
            continue;
        }
        // Expectation lines are skipped as well as comments, because here the plain parser
        // provides the expected state.
        if (line.empty() || line.starts_with("#")) continue;
        ASSERT_TRUE(plain);
        plain->consume(line);
        released->consume(line);
        // Releasing after each record covers the gap between any two lines, including those in the
        // middle of a task.
        released->releaseIdleMemory();
    }
    ASSERT_TRUE(plain);
    // The last log has no header after it to trigger the comparison, so it is made here.
    EXPECT_EQ(plain->state(), released->state());
}

// The file list is read when the tests are registered, and each log becomes a separate test. Names
// may hold only letters, digits and underscores, so "a-b" becomes "a_b". They must also be unique,
// so two files may not differ only in replaced characters.
INSTANTIATE_TEST_SUITE_P(Logs, FixtureLog, ::testing::ValuesIn(fixtureLogs()), [](const auto& info) {
    std::string name = info.param.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

} // namespace
} // namespace rede
