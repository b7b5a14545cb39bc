// Mutated fixture lines: whatever arrives, the parser neither throws nor
// crashes, keeps its invariants and still round-trips through a checkpoint.
#include "kit/logs/session_log_parser.hpp"

#include "logs/fixture_logs.hpp"
#include "support/log_corpus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace rede {
namespace {

namespace fs = std::filesystem;

// One fixture log: its plain lines and the agent its "#! " header names, or codex where there is
// no header.
struct Seed {
    Agent agent;
    std::vector<std::string> lines;
};

std::vector<Seed> fixtureSeeds() {
    std::vector<Seed> seeds;
    for (const auto& entry : fs::directory_iterator(test::fixtureLogFolder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        Seed seed{Agent::codex, {}};
        std::string line;
        // Lines starting with "#" are notes of the fixture and not log content, so they are left
        // out. A header that cannot be read throws here.
        while (std::getline(in, line)) {
            if (line.starts_with("#! "))
                seed.agent = test::fixtureHeader(line).value().agent;
            else if (!line.starts_with("#"))
                seed.lines.push_back(line);
        }
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

// Applies a few random edits to its own copy, so the seed's line stays whole for later rounds.
std::string mutate(std::string line, corpus::Random& random) {
    // Broken structure, numbers too large for a double or a 64-bit integer, half a surrogate pair,
    // bytes that are not valid UTF-8, line breaks, and fragments with a meaning in real logs.
    static constexpr std::string_view pieces[] = {"{",
                                                  "}",
                                                  "[",
                                                  "]",
                                                  "\"",
                                                  ":",
                                                  ",",
                                                  "null",
                                                  "true",
                                                  "-1",
                                                  "1e999",
                                                  "\\u0000",
                                                  "\\ud83d",
                                                  "\xFF",
                                                  "\xC3",
                                                  "\"type\":\"user\"",
                                                  "\"tool_use\"",
                                                  "\"tool_result\"",
                                                  "\"task_started\"",
                                                  "\"session_meta\"",
                                                  "<user_query>",
                                                  "</user_query>",
                                                  "<timestamp>",
                                                  "\r",
                                                  "\n",
                                                  "\u2028",
                                                  "\U0001F468\u200D\U0001F469",
                                                  "999999999999999999999"};
    const auto edits = random.range(1, 4);
    // An edit may empty the line; the loop then stops, as the remainder by its size below would
    // divide by zero.
    for (std::uint64_t e = 0; e < edits && !line.empty(); ++e) {
        const std::size_t at = random.next() % line.size();
        switch (random.next() % 5) {
        case 0:
            line.erase(at, random.range(1, 12));
            break;
        case 1:
            line.insert(at, pieces[random.next() % std::size(pieces)]);
            break;
        case 2:
            line[at] = static_cast<char>(random.next());
            break;
        case 3:
            // Cuts the line short, as a half-written log line would be; a cut at 0 leaves it
            // empty.
            line.resize(at);
            break;
        case 4:
            // substr makes a copy first, so inserting a piece of the line into itself is well
            // defined.
            line.insert(at, line.substr(random.next() % line.size(), random.range(1, 40)));
            break;
        }
    }
    return line;
}

// A failed assertion returns from this function only; the calling test goes on to its round trip.
void checkInvariants(const SessionLogParser& parser) {
    const auto& s = parser.state();
    if (s.current) {
        ASSERT_GE(*s.current, 0);
        // The current task, if set, must be the last: with three tasks it has to be 2. With no
        // tasks, size() - 1 wraps to the largest value, so a current index fails then too.
        ASSERT_EQ(static_cast<std::size_t>(*s.current), s.tasks.size() - 1);
    }
    std::set<std::string> ids;
    for (const auto& task : s.tasks) {
        ASSERT_NO_THROW(task.validate()) << task.id;
        ASSERT_EQ(task.agent, s.agent);
        ASSERT_TRUE(ids.insert(task.id).second) << "duplicate id " << task.id;
    }
}

TEST(ParserRobustness, MutatedLinesNeverBreakTheParser) {
    // A fixed seed, so the random draws are the same in each run.
    corpus::Random random(20260105);
    const auto seeds = fixtureSeeds();
    ASSERT_FALSE(seeds.empty());
    for (int round = 0; round < 150; ++round) {
        for (const auto& seed : seeds) {
            // A fresh parser for each log and round, so one round's damage does not carry into the
            // next.
            SessionLogParser parser(seed.agent, "robust-" + std::to_string(round));
            for (const auto& line : seed.lines) {
                parser.consume(random.chance(0.5) ? mutate(line, random) : line);
                // Now and then a line from anywhere in the same log follows, unmutated, so the
                // parser also meets repeated and out-of-order events. This is where duplicate task
                // ids could arise.
                if (random.chance(0.1)) parser.consume(seed.lines[random.next() % seed.lines.size()]);
            }
            checkInvariants(parser);
            // Goes through the serialized text and not just the JSON value, so strings and numbers
            // damaged by the mutations must survive writing and parsing as well.
            const SessionLogParser decoded = SessionLogParser::decode(JSONValue::parse(parser.encode().serialized()));
            ASSERT_EQ(decoded.state(), parser.state());
        }
    }
}

} // namespace
} // namespace rede
