// A current Claude Code log read the whole way: real files, the line buffer,
// the parser, a parse checkpoint taken in the middle of a turn, and the
// observer's task window.
#include "kit/logs/log_directory_observer.hpp"
#include "kit/platform/inotify_event_stream.hpp"

#include "support/capturing_diagnostics.hpp"
#include "support/fixed_date_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace rede {
namespace {

namespace fs = std::filesystem;
using test::writeAll;

// One record of the newer shape; `body` holds the type-specific keys.
std::string record(std::string_view type, std::string_view uuid, int second, std::string_view body) {
    // The body goes in as bare members, without outer braces and without a comma at either end,
    // since the commas are added here. The record ends in a newline because it is written to a
    // file, where a line without one is held back as unfinished.
    return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/ada/proj/delta",)"
           R"("sessionId":"sys-session","version":"2.1.39","gitBranch":"main","type":")" +
           std::string(type) + R"(",)" + std::string(body) + R"(,"uuid":")" + std::string(uuid) + R"(","timestamp":")" +
           test::logTime(second) + "\"}\n";
}

std::string prompt(std::string_view uuid, int second, std::string_view text) {
    return record("user", uuid, second, R"("message":{"role":"user","content":")" + std::string(text) + R"("})");
}

// A streamed assistant record: one block, and the stop reason left null.
std::string streamed(std::string_view uuid, int second, std::string_view block) {
    // With a null stop reason the record cannot end the turn by itself. The turns in this test
    // therefore have to be ended by the system record that follows.
    return record("assistant", uuid, second,
                  R"("message":{"id":"msg_)" + std::string(uuid) +
                      R"(","type":"message","role":"assistant","content":[)" + std::string(block) +
                      R"(],"stop_reason":null,"stop_sequence":null})");
}

// The id ties the call to its toolResult(); both have to be given the same one.
std::string toolUse(std::string_view uuid, int second, std::string_view id) {
    return streamed(uuid, second, R"({"type":"tool_use","id":")" + std::string(id) + R"(","name":"Bash","input":{}})");
}

std::string toolResult(std::string_view uuid, int second, std::string_view id) {
    return record("user", uuid, second,
                  R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + std::string(id) +
                      R"(","content":"ok"}]})");
}

// Stop hook summaries and turn ends are built alike here, duration included, so the subtype alone
// has to decide whether the turn is over.
std::string systemRecord(std::string_view subtype, std::string_view uuid, int second) {
    return record("system", uuid, second,
                  R"("subtype":")" + std::string(subtype) + R"(","durationMs":20000,"isMeta":false)");
}

struct Delivery {
    std::vector<RedeTask> tasks;
    SourceHealth health;
    LogReadMetrics metrics;

    // Returns the first match or null. The pointer leads into this delivery's own list, so it must
    // not be used once the delivery is gone or has moved.
    const RedeTask* titled(std::string_view title) const {
        for (const auto& t : tasks)
            if (t.title == title) return &t;
        return nullptr;
    }
};

// Members are destroyed from last to first, so the deliveries go before the observer. Its callback
// writes into them, which is why the destructor stops the observer before the members are torn
// down.
struct Observed {
    SystemFileSystem files;
    test::ManualMainQueue main;
    test::FixedDateClock clock{Date{test::logNoon + 120}};
    SystemInotifyCalls inotify;
    test::CapturingDiagnostics diagnostics;
    InotifyEventSource events{clock, {inotify, diagnostics}};
    std::shared_ptr<LogDirectoryObserver> observer;
    std::vector<Delivery> deliveries;

    void start(const std::string& root, const std::string& cache) {
        observer = LogDirectoryObserver::create(root, Agent::claude, cache, {files, main, clock, events, diagnostics});
        // Metrics and tasks arrive by separate callbacks. The latest metrics are parked here and
        // attached to the next task update, so a delivery pairs the two as long as the metrics are
        // reported first.
        auto latest = std::make_shared<LogReadMetrics>();
        observer->setOnReadMetrics([latest](const LogReadMetrics& m) { *latest = m; });
        observer->setOnUpdate([this, latest](std::vector<RedeTask> tasks, SourceHealth health) {
            deliveries.push_back({std::move(tasks), health, *latest});
        });
        observer->start();
    }
    bool until(const std::function<bool(const Delivery&)>& accept) {
        // Only the newest delivery is tested, so a condition that held for an older one and no
        // longer does is not enough.
        return main.runUntil([&] { return !deliveries.empty() && accept(deliveries.back()); });
    }
    const Delivery& last() const { return deliveries.back(); }
    ~Observed() {
        if (observer) observer->stop();
    }
};

TEST(ClaudeTurnEndSystem, TurnsOfCurrentLogsFinishAcrossACheckpoint) {
    test::ScratchDirectory scratch;
    const std::string root = scratch / "projects";
    const std::string cache = scratch / "SessionCursors";
    fs::create_directories(root + "/-home-ada-proj-delta");
    const std::string log = root + "/-home-ada-proj-delta/sys-session.jsonl";

    // The turn so far, a stop hook that lets it go on, and half of its end.
    const std::string turnEnd = systemRecord("turn_duration", "d1", 20);
    const std::string head = prompt("p1", 0, "Tidy the build scripts") +
                             streamed("s1", 4, R"({"type":"thinking","thinking":"Look first.","signature":"c2ln"})") +
                             toolUse("s2", 6, "toolu_a") + toolResult("s3", 9, "toolu_a") +
                             streamed("s4", 12, R"({"type":"text","text":"One script."})") +
                             systemRecord("stop_hook_summary", "s5", 13) + toolUse("s6", 15, "toolu_b") +
                             toolResult("s7", 18, "toolu_b") + systemRecord("stop_hook_summary", "s8", 19);
    // Cut in the middle of the turn's end, so that the first observer meets a line without a
    // newline and has to leave it unread.
    const std::size_t half = turnEnd.size() / 2;
    writeAll(log, head + turnEnd.substr(0, half));
    {
        // The block destroys the first observer before the log grows. The second one can then take
        // nothing from it but the checkpoint on disk.
        Observed first;
        first.start(root, cache);
        ASSERT_TRUE(first.until([](const Delivery& d) { return d.tasks.size() == 1; }));
        const RedeTask& task = first.last().tasks[0];
        EXPECT_EQ(task.title, "Tidy the build scripts");
        EXPECT_EQ(task.status, "running");
        EXPECT_EQ(task.step, "继续处理");
        // The last tool result came at second 18. The hook summary at 19 neither ends the turn nor
        // moves the date.
        EXPECT_EQ(task.updatedAt, Date{test::logNoon + 18});
        EXPECT_EQ(first.last().health, SourceHealth::ok);
    }
    ASSERT_FALSE(fs::is_empty(cache));

    // The rest of the turn's end; a prompt whose tool call the user stops; a
    // turn end with nothing open; a prompt that sees its predecessor's turn
    // end replayed.
    const std::string tail =
        turnEnd.substr(half) + prompt("p2", 60, "Delete the old scripts") + toolUse("a1", 63, "toolu_c") +
        toolResult("a2", 65, "toolu_c") + prompt("a3", 65, "[Request interrupted by user for tool use]") +
        systemRecord("turn_duration", "d2", 66) + prompt("p3", 120, "Keep them after all") + turnEnd;
    writeAll(log, tail, true);

    Observed second;
    // Later than the last record at second 120 and soon enough after the finished turns for them
    // to be in the task window still.
    second.clock.setNow(Date{test::logNoon + 240});
    second.start(root, cache);
    ASSERT_TRUE(second.until([](const Delivery& d) { return d.tasks.size() >= 3; }));
    const Delivery& resumed = second.last();
    EXPECT_EQ(resumed.metrics.cacheHits, 1);
    // The checkpoint stands behind the last whole line, at head.size(), not at the end of the file
    // as it was. The half line is thus read a second time, now with its other half, and everything
    // behind it once.
    EXPECT_EQ(resumed.metrics.parsedBytes, fs::file_size(log) - head.size());
    ASSERT_EQ(resumed.tasks.size(), 3u);

    const RedeTask* tidy = resumed.titled("Tidy the build scripts");
    ASSERT_NE(tidy, nullptr);
    EXPECT_EQ(tidy->status, "done");
    EXPECT_EQ(tidy->step, "本轮已结束");
    // The end was at second 20 and the prompt at 0, so 20 seconds passed, although the record was
    // completed only after the first observer was gone.
    EXPECT_EQ(tidy->finishedAt, Date{test::logNoon + 20});
    EXPECT_EQ(tidy->elapsedS, 20);

    const RedeTask* stopped = resumed.titled("Delete the old scripts");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->status, "cancelled");
    // The marker at second 65 settles the task. The turn end at 66 finds nothing open and changes
    // neither status nor date.
    EXPECT_EQ(stopped->finishedAt, Date{test::logNoon + 65});

    const RedeTask* kept = resumed.titled("Keep them after all");
    ASSERT_NE(kept, nullptr);
    // The replayed turn end carries the identifier and the date of the first turn, both older than
    // this prompt, and must not finish it.
    EXPECT_EQ(kept->status, "running");
    EXPECT_EQ(kept->updatedAt, Date{test::logNoon + 120});
    EXPECT_EQ(resumed.tasks.front().id, kept->id); // the open task leads the window

    // The live observer sees the last turn end as it is written.
    writeAll(log, systemRecord("turn_duration", "d3", 150), true);
    ASSERT_TRUE(second.until([](const Delivery& d) {
        const RedeTask* t = d.titled("Keep them after all");
        return t && t->status == "done";
    }));
    // From the prompt at second 120 to this turn end at 150.
    EXPECT_EQ(second.last().titled("Keep them after all")->elapsedS, 30);
    EXPECT_EQ(second.last().tasks.size(), 3u);
}

} // namespace
} // namespace rede
