#include "kit/logs/resolved_log_tasks.hpp"

#include "kit/logs/observed_task_window.hpp"
#include "support/session_log_lines.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace rede {
namespace {

// Logs as the observer holds them, and what resolving every task of every
// log gives: what the kept resolutions must equal after each change.
struct Logs {
    LogFileReader::Files files;
    FrozenTasks frozen;
    ResolvedLogTasks resolved;
    double uptime = 0;

    // A log of one session: two logs of one session share task ids.
    SessionLogParser& open(const std::string& path, const std::string& session) {
        auto& cursor = files[path];
        cursor.parser = std::make_shared<SessionLogParser>(Agent::codex, session);
        return *cursor.parser;
    }
    SessionLogParser& parser(const std::string& path) { return *files.at(path).parser; }

    std::vector<const RedeTask*> everyTask() {
        std::vector<const RedeTask*> out;
        for (const auto& [path, cursor] : files) {
            for (std::size_t i = 0; i < cursor.parser->tasks().size(); ++i) {
                if (const RedeTask* task = frozen.resolve(path, cursor.parser, i, uptime)) out.push_back(task);
            }
        }
        return out;
    }

    // Kept resolutions against a full pass; the full pass must find nothing
    // left to freeze.
    void check() {
        std::vector<const RedeTask*> kept;
        resolved.gather(files, frozen, uptime, kept);
        const auto freezes = frozen.freezes();
        EXPECT_EQ(kept, everyTask());
        EXPECT_EQ(frozen.freezes(), freezes);
    }
};

void feed(SessionLogParser& parser, const std::string& lines) {
    std::size_t from = 0;
    for (std::size_t end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1) {
        parser.consume(std::string_view(lines).substr(from, end - from));
    }
}

TEST(ResolvedLogTasks, KeptResolutionsMatchAFullPassThroughEveryChange) {
    Logs logs;
    feed(logs.open("a", "sa"), test::codexPrompt("A1", 1) + test::codexComplete(2) + test::codexPrompt("A2", 3));
    feed(logs.open("b", "sb"), test::codexPrompt("B1", 1));
    logs.check();

    // SCOPED_TRACE names the step each failure comes from.
    {
        SCOPED_TRACE("an append to one log");
        feed(logs.parser("a"), test::codexComplete(4) + test::codexPrompt("A3", 5));
        logs.check();
    }
    {
        SCOPED_TRACE("a log finishing a task another log holds open as its own");
        feed(logs.open("c", "sb"), test::codexPrompt("B1", 1) + test::codexComplete(6));
        logs.check();
        feed(logs.parser("b"), test::codexPrompt("B2", 7));
        logs.check();
    }
    {
        SCOPED_TRACE("the log that froze a task another borrows grows and moves its tasks");
        std::string many;
        for (int i = 0; i < 64; ++i) many += test::codexPrompt("C" + std::to_string(i), 10 + i);
        feed(logs.parser("c"), many);
        logs.parser("c").releaseIdleMemory();
        logs.check();
    }
    {
        SCOPED_TRACE("a log read again from its start, and one gone");
        feed(logs.open("a", "sa"), test::codexPrompt("A1", 1));
        logs.check();
        logs.files.erase("c");
        logs.check();
        // As the observer does once parsers are let go.
        std::unordered_set<const SessionLogParser*> read;
        for (const auto& [path, cursor] : logs.files) read.insert(cursor.parser.get());
        logs.frozen.detach(read);
        logs.check();
    }
    {
        SCOPED_TRACE("the frozen tasks looked over a day later");
        logs.uptime += ObservedTaskWindow::finishedHorizonSeconds + 1;
        const Date later{test::logNoon + ObservedTaskWindow::finishedHorizonSeconds * 2};
        const auto expiry = logs.frozen.expire(later, logs.uptime, [](FrozenTasks::LogKey) { return true; });
        EXPECT_TRUE(expiry.ran);
        logs.check();
        logs.resolved.clear();
        logs.check();
    }
}

} // namespace
} // namespace rede
