// The generated corpus is what the benchmarks measure, so it must look like
// the logs users have: here, Claude Code logs of both shapes whose turns end.
#include "kit/logs/session_log_parser.hpp"

#include "support/log_corpus.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

TEST(LogCorpus, ClaudeLogsOfBothShapesEndTheirTurns) {
    corpus::Options options;
    options.seed = 3;
    options.files = 40;
    options.totalBytes = 40 * 30000;
    options.bulk = 0.02;
    options.noise = false; // a cut record could leave a turn open
    const corpus::LogCorpus logs(options);

    int streamedLogs = 0, olderLogs = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const corpus::File file = logs.file(i);
        if (file.agent != Agent::claude) continue;
        SCOPED_TRACE(file.relativePath);
        const bool streamed = file.bytes.find(R"("version":"2.1.)") != std::string::npos;
        (streamed ? streamedLogs : olderLogs) += 1;
        if (streamed) {
            EXPECT_EQ(file.bytes.find(R"("stop_reason":")"), std::string::npos) << "a stop reason that is not null";
        }

        SessionLogParser parser(file.agent, file.sessionID);
        std::size_t start = 0;
        for (auto end = file.bytes.find('\n'); end != std::string::npos; end = file.bytes.find('\n', start)) {
            parser.consume(std::string_view(file.bytes).substr(start, end - start));
            start = end + 1;
        }
        ASSERT_FALSE(parser.tasks().empty());
        // Every turn but the last, which the log may end inside, is finished.
        for (std::size_t t = 0; t + 1 < parser.tasks().size(); ++t) {
            const RedeTask& task = parser.tasks()[t];
            EXPECT_TRUE(task.status == "done" || task.status == "cancelled" || task.status == "failed")
                << task.title << ": " << task.status;
        }
    }
    EXPECT_GT(streamedLogs, 0);
    EXPECT_GT(olderLogs, 0);
}

} // namespace
} // namespace rede
