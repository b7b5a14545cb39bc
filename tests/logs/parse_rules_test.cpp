// Pins what the parsers make of a fixed set of logs to the parse-rules
// revision that checkpoints carry. When a change to the parsers alters any
// parser state reached on these logs, this test fails until the revision is
// raised and the new digest pinned in a new row, so no checkpoint saved under
// the old rules is resumed by the new ones.
//
// Editing one of the logs below without changing the parsers also changes
// the digest: then replace the digest of the last row instead.
#include "kit/logs/parse_rules.hpp"
#include "kit/logs/session_log_checkpoint.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/crypto.hpp"

#include "logs/fixture_logs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

namespace rede {
namespace {

struct Pinned {
    std::int64_t revision;
    std::string_view digest;
};

// One row per revision, oldest first; rows are never edited once a build with
// them may have saved checkpoints.
constexpr std::array pinned{
    Pinned{1, "6984ba5609f9eb947d5ccf3eb2a1152ae37f82ffb619870746131d13e527fa3f"},
    Pinned{2, "c58d77b71cb3ad45575a2a3d7db6d1135121e6c136794b9e8c56ee07676cf80d"},
    Pinned{3, "6f65393972e3fa403ef78899bc230fe2ce2a8767d40ff9f8211ac952fa5b723d"},
};

constexpr std::array corpus{
    "claude_cycle.jsonl",   "claude_plans_and_waiting.jsonl", "claude_turn_duration.jsonl", "codex_message_mode.jsonl",
    "codex_subagent.jsonl", "codex_subagent_late.jsonl",      "codex_tools.jsonl",          "codex_turn_mode.jsonl",
    "cursor_prompts.jsonl", "claude_short_turns.jsonl",       "cursor_turn_ended.jsonl",    "codex_started_at.jsonl",
};

// The checkpoint form of every parser state reached, line by line.
std::string statesOf(const std::filesystem::path& log) {
    std::ifstream in(log, std::ios::binary);
    EXPECT_TRUE(in) << log;
    std::string out;
    std::optional<SessionLogParser> parser;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("#! ")) {
            const auto header = test::fixtureHeader(line);
            EXPECT_TRUE(header) << line;
            parser.emplace(header ? header->agent : Agent::codex, log.stem().string());
            continue;
        }
        if (line.starts_with("#") || !parser) continue;
        parser->consume(line);
        SessionLogCheckpoint::encode(parser->state()).serialize(out);
        out += '\n';
    }
    return out;
}

TEST(ParseRules, TheRevisionChangesWithWhatTheParsersMakeOfTheLogs) {
    std::string states;
    for (const auto* name : corpus) states += statesOf(test::fixtureLogFolder() / name);
    const std::string digest = crypto::hex(crypto::sha256(std::string_view(states)));

    EXPECT_EQ(pinned.back().revision, parseRulesRevision)
        << "pin the digest of revision " << parseRulesRevision << " in a new row";
    EXPECT_EQ(pinned.back().digest, digest)
        << "the parsers now make other states of the pinned logs: raise parseRulesRevision and add the row {"
        << parseRulesRevision + 1 << ", \"" << digest << "\"}";

    std::set<std::string_view> digests;
    for (std::size_t i = 0; i < pinned.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(pinned[i].revision, pinned[i - 1].revision);
        }
        EXPECT_TRUE(digests.insert(pinned[i].digest).second) << "a revision raised with no change of results";
    }
}

} // namespace
} // namespace rede
