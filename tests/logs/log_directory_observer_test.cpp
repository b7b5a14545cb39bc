#include "kit/logs/log_directory_observer.hpp"
#include "kit/platform/worker_pool.hpp"

#include "support/capturing_diagnostics.hpp"
#include "support/fake_event_source.hpp"
#include "support/fake_file_system.hpp"
#include "support/fixed_date_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

namespace rede {
namespace {

TEST(LogDirectoryObserver, CursorWalkAdmitsTranscriptsOnly) {
    struct Case {
        const char* root;
        const char* path;
        bool isDirectory;
        bool included;
    };
    const std::vector<Case> cases{
        {"/p", "/p/proj", true, true},
        {"/p", "/p/top.jsonl", false, false},
        {"/p", "/p/proj/agent-transcripts", true, true},
        {"/p", "/p/proj/other", true, false},
        {"/p", "/p/proj/agent-transcripts/id.jsonl", false, true},
        {"/p", "/p/proj/agent-transcripts/id", true, true},
        {"/p", "/p/proj/agent-transcripts/id/id.jsonl", false, true},
        {"/p", "/p/proj/agent-transcripts/id/other.jsonl", false, false},
        {"/p", "/p/proj/agent-transcripts/subagents", true, false},
        {"/p", "/p/proj/agent-transcripts/id/deeper", true, false},
        {"/p", "/p/proj/agent-transcripts/id.txt", false, false},
        {"/a/agent-transcripts", "/a/agent-transcripts/id.jsonl", false, true},
        {"/a/agent-transcripts", "/a/agent-transcripts/id/id.jsonl", false, true},
        {"/a/agent-transcripts", "/a/agent-transcripts/id/x.jsonl", false, false},
        {"/a/agent-transcripts", "/a/agent-transcripts/subagents", true, false},
        {"/a/agent-transcripts", "/a/agent-transcripts/id/id/id.jsonl", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogLayout::cursorIncludes(c.path, c.root, c.isDirectory), c.included) << c.root << " " << c.path;
    }
}

TEST(LogDirectoryObserver, EventsConcernTheRootItsContentsAndItsAncestors) {
    struct Case {
        const char* path;
        bool concerns;
    };
    for (const auto& c : std::vector<Case>{{"/", true},
                                           {"/home/ada/logs", true},
                                           {"/home/ada/logs/a/b.jsonl", true},
                                           {"/home/ada", true},
                                           {"/home", true},
                                           {"/home/ada/logs-old", false},
                                           {"/home/ada/log", false},
                                           {"/home/ada/other/x", false}}) {
        EXPECT_EQ(LogDirectoryObserver::concernsRoot(c.path, "/home/ada/logs"), c.concerns) << c.path;
    }
}

TEST(LogDirectoryObserver, CanonicalRootResolvesWhatExistsAndKeepsTheRest) {
    test::ScratchDirectory scratch;
    SystemFileSystem fs;
    std::filesystem::create_directories(scratch / "real/logs");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "link");

    EXPECT_EQ(LogDirectoryObserver::canonicalRoot(scratch / "link/logs/", fs), scratch / "real/logs");
    EXPECT_EQ(LogDirectoryObserver::canonicalRoot(scratch / "link/./missing/../missing/deeper", fs),
              scratch / "real/missing/deeper");
    EXPECT_EQ(LogDirectoryObserver::canonicalRoot("/", fs), "/");
}

// An observer fed by a fake event source: its handling of events without
// the kernel's timing.
struct FakeEvents {
    test::ScratchDirectory scratch;
    test::FakeFileSystem files;
    test::ManualMainQueue main;
    test::FixedDateClock clock{Date{test::logNoon + 120}};
    test::FakeEventSource events;
    test::CapturingDiagnostics diagnostics;
    std::string root = scratch / "sessions";
    std::shared_ptr<LogDirectoryObserver> observer;
    std::vector<std::pair<std::size_t, SourceHealth>> deliveries; // task count, health

    FakeEvents() {
        std::filesystem::create_directories(root);
        test::writeAll(root + "/s.jsonl", test::codexPrompt("One"));
        observer =
            LogDirectoryObserver::create(root, Agent::codex, std::nullopt, {files, main, clock, events, diagnostics});
        observer->setOnUpdate([this](std::vector<RedeTask> tasks, SourceHealth health) {
            deliveries.emplace_back(tasks.size(), health);
        });
    }
    ~FakeEvents() { observer->stop(); }
    bool next() {
        const auto count = deliveries.size();
        return main.runUntil([&] { return deliveries.size() > count; });
    }
    int scans() const { return files.calls(root, test::FakeFileSystem::Operation::list); }
};

TEST(LogDirectoryObserver, ScansForEventsThatConcernTheRootOnly) {
    FakeEvents f;
    f.observer->start();
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.scans(), 1);

    const std::string sibling = f.scratch / "sessions-old/x.jsonl";
    ASSERT_TRUE(f.events.emit({{sibling, false}, {f.scratch / "note", false}}));
    ASSERT_TRUE(f.events.emit({{sibling, false}, {f.root + "/s.jsonl", false}, {f.root, true}}));
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.events.emit({{f.scratch.path(), true}}));
    ASSERT_TRUE(f.next());
    f.main.drain();
    EXPECT_EQ(f.deliveries.size(), 3u);
    EXPECT_EQ(f.scans(), 3); // one per batch that concerns the root
}

TEST(LogDirectoryObserver, TheFirstScanWalksWhatArmingListedAndLaterOnesListAfresh) {
    FakeEvents f;
    // Arming listed the root before the second log appeared; its creation
    // is then reported like any change.
    f.events.listOnStart({{f.root, {{"s.jsonl", FileType::regular}}}});
    test::writeAll(f.root + "/t.jsonl", test::codexPrompt("Two"));
    f.observer->start();
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.scans(), 0);
    EXPECT_EQ(f.deliveries.back(), (std::pair<std::size_t, SourceHealth>{1, SourceHealth::ok}));

    ASSERT_TRUE(f.events.emit({{f.root + "/t.jsonl", false}}));
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.scans(), 1);
    EXPECT_EQ(f.deliveries.back(), (std::pair<std::size_t, SourceHealth>{2, SourceHealth::ok}));
}

// Real uptime plus what the test adds.
class AdvancingClock final : public Clock {
public:
    double uptime() const override { return real_.uptime() + ahead_.load(); }
    Date now() const override { return Date{test::logNoon + 120}; }
    void advance(double seconds) { ahead_.store(ahead_.load() + seconds); }

private:
    SystemClock real_;
    std::atomic<double> ahead_{0};
};

// An observer of a scratch root whose events the test emits, counting how
// many tasks each delivery has.
struct EmittedEvents {
    test::ScratchDirectory scratch;
    test::FakeFileSystem files;
    test::ManualMainQueue main;
    AdvancingClock clock;
    test::FakeEventSource events;
    test::CapturingDiagnostics diagnostics;
    const std::string root = scratch / "sessions";
    std::vector<std::size_t> delivered;
    std::shared_ptr<LogDirectoryObserver> observer;

    void start() {
        observer =
            LogDirectoryObserver::create(root, Agent::codex, std::nullopt, {files, main, clock, events, diagnostics});
        observer->setOnUpdate([this](std::vector<RedeTask> tasks, SourceHealth) { delivered.push_back(tasks.size()); });
        observer->start();
    }
    bool next() {
        const auto count = delivered.size();
        return main.runUntil([&] { return delivered.size() > count; });
    }
    ~EmittedEvents() {
        if (observer) observer->stop();
    }
};

// Once a walk has found every log, a batch naming tracked logs lists only
// their folders and reads only them; the root is walked whole again at the
// first batch once the walk interval has passed.
TEST(LogDirectoryObserver, EventsNamingTrackedLogsReadThemAloneUntilAWalkIsDue) {
    EmittedEvents h;
    const std::string& root = h.root;
    std::filesystem::create_directories(root + "/d");
    test::writeAll(root + "/s.jsonl", test::codexPrompt("One"));
    test::writeAll(root + "/d/t.jsonl", test::codexPrompt("Two"));
    using Op = test::FakeFileSystem::Operation;
    h.start();
    ASSERT_TRUE(h.next());
    const int walks = h.files.calls(root + "/d", Op::list);
    const int otherLooks = h.files.calls(root + "/d/t.jsonl", Op::status);

    test::writeAll(root + "/s.jsonl", test::codexPrompt("Three", 1), true);
    ASSERT_TRUE(h.events.emit({{root + "/s.jsonl"}}));
    ASSERT_TRUE(h.next());
    EXPECT_EQ(h.delivered.back(), 3u);
    EXPECT_EQ(h.files.calls(root + "/d", Op::list), walks);
    EXPECT_EQ(h.files.calls(root + "/d/t.jsonl", Op::status), otherLooks);

    h.clock.advance(LogDirectoryObserver::fullWalkInterval);
    for (const int expected : {walks + 1, walks + 1}) {
        ASSERT_TRUE(h.events.emit({{root + "/s.jsonl"}}));
        ASSERT_TRUE(h.next());
        EXPECT_EQ(h.files.calls(root + "/d", Op::list), expected);
    }
}

// Appends to a folder's tracked logs list the folder once: after that its
// unchanged modification time vouches for it. A log that arrives there
// before its event does changes the folder, and the next append's batch
// finds it by the listing that follows.
TEST(LogDirectoryObserver, AppendsListTheirFolderOnlyWhenItChanged) {
    EmittedEvents h;
    const std::string& root = h.root;
    std::filesystem::create_directories(root);
    test::writeAll(root + "/s.jsonl", test::codexPrompt("One"));
    auto append = [&](int second) {
        test::writeAll(root + "/s.jsonl", test::codexPrompt("More " + std::to_string(second), second), true);
        EXPECT_TRUE(h.events.emit({{root + "/s.jsonl"}}));
        EXPECT_TRUE(h.next());
    };
    using Op = test::FakeFileSystem::Operation;
    h.start();
    ASSERT_TRUE(h.next());

    append(1);
    const int listings = h.files.calls(root, Op::list);
    for (int second = 2; second < 5; ++second) append(second);
    EXPECT_EQ(h.files.calls(root, Op::list), listings);
    EXPECT_EQ(h.delivered.back(), 5u);

    // Its event not yet come, a new log is found by the listing the
    // changed folder calls for.
    test::writeAll(root + "/u.jsonl", test::codexPrompt("Unheard"));
    append(5);
    EXPECT_GT(h.files.calls(root, Op::list), listings);
    EXPECT_EQ(h.delivered.back(), 7u);
}

// A root whose watch cannot be had (the watch limit, a permission) is read
// all the same, now and on a timer, while its watch is tried again.
TEST(LogDirectoryObserver, ARootThatCannotBeWatchedIsReadWhileItsWatchIsTriedAgain) {
    using Delivered = std::pair<std::size_t, SourceHealth>;
    using namespace std::chrono_literals;
    FakeEvents f;
    f.events.failStarts(2);
    f.observer->start();
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.deliveries.back(), (Delivered{1, SourceHealth::ok}));
    EXPECT_EQ(f.events.starts(), 1);

    // Written while no watch can report it: found by a later read.
    test::writeAll(f.root + "/t.jsonl", test::codexPrompt("Two"));
    ASSERT_TRUE(f.main.runUntil([&] { return f.deliveries.back().first == 2; }, 10s));

    // Watched after the retries: from then on only events cause reads.
    ASSERT_TRUE(f.main.runUntil([&] { return f.events.starts() == 3; }, 10s));
    std::this_thread::sleep_for(500ms);
    const int scans = f.scans();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(LogDirectoryObserver::unwatchedPollInterval * 1000) + 500));
    EXPECT_EQ(f.scans(), scans);
    ASSERT_TRUE(f.events.emit({{f.root + "/t.jsonl", false}}));
    ASSERT_TRUE(f.main.runUntil([&] { return f.scans() == scans + 1; }, 5s));
    f.main.drain();
    EXPECT_EQ(f.deliveries.back(), (Delivered{2, SourceHealth::ok}));

    // Stopped while unwatched: neither a retry nor a read runs afterwards.
    f.observer->stop();
    f.events.failStarts(1);
    f.observer->start();
    ASSERT_TRUE(f.next());
    f.observer->stop();
    const int starts = f.events.starts();
    const int stoppedScans = f.scans();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(LogDirectoryObserver::unwatchedPollInterval * 1000) + 500));
    EXPECT_EQ(f.events.starts(), starts);
    EXPECT_EQ(f.scans(), stoppedScans);
}

// Arming tells of each folder it lists; the pool reads what the walk would
// read there before the walk, and nothing it would not.
TEST(LogDirectoryObserver, LogsListedWhileArmingAreReadOnceAndOnlyAsTheWalkWould) {
    test::ScratchDirectory scratch;
    test::FakeFileSystem files;
    test::ManualMainQueue main;
    test::FixedDateClock clock{Date{test::logNoon + 120}};
    test::FakeEventSource events;
    test::CapturingDiagnostics diagnostics;
    WorkerPool pool(2);
    const std::string root = scratch / "projects";
    const std::vector<std::string> logs{"proj/a.jsonl",   "proj/.b.jsonl", "top.jsonl",    "proj/deep/c.jsonl",
                                        ".cache/d.jsonl", "gone/e.jsonl",  "again/f.jsonl"};
    for (const auto& log : logs) {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + log).parent_path());
        test::writeAll(root + "/" + log, test::claudePrompt(log, "u-" + log));
    }
    using Entries = std::vector<DirectoryEntry>;
    const Entries proj{{"a.jsonl", FileType::regular}, {".b.jsonl", FileType::regular}, {"deep", FileType::directory}};
    // "gone" and "again" were listed under watches that arming then gave
    // up; only "again" was listed afresh before arming ended.
    const Entries again{{"f.jsonl", FileType::regular}};
    events.listOnStart({{root,
                         {{"proj", FileType::directory},
                          {"top.jsonl", FileType::regular},
                          {".cache", FileType::directory},
                          {"gone", FileType::directory},
                          {"again", FileType::directory}}},
                        {root + "/proj", proj},
                        {root + "/proj/deep", {{"c.jsonl", FileType::regular}}},
                        {root + "/.cache", {{"d.jsonl", FileType::regular}}},
                        {root + "/again", again}},
                       {{root + "/gone", {{"e.jsonl", FileType::regular}}}, {root + "/again", again}});
    auto observer = LogDirectoryObserver::create(root, Agent::claude, std::nullopt,
                                                 {files, main, clock, events, diagnostics, &pool});
    std::vector<std::string> titles;
    bool delivered = false;
    observer->setOnUpdate([&](std::vector<RedeTask> tasks, SourceHealth health) {
        EXPECT_EQ(health, SourceHealth::ok);
        for (const auto& task : tasks) titles.push_back(task.title);
        delivered = true;
    });
    observer->start();
    ASSERT_TRUE(main.runUntil([&] { return delivered; }));
    observer->stop();

    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"again/f.jsonl", "gone/e.jsonl", "proj/a.jsonl"}));
    // Read early, then again: after the walk listed its folder afresh, or
    // after arming did.
    const std::map<std::string, int> opens{{"proj/a.jsonl", 1},      {"proj/.b.jsonl", 0},  {"top.jsonl", 0},
                                           {"proj/deep/c.jsonl", 0}, {".cache/d.jsonl", 0}, {"gone/e.jsonl", 2},
                                           {"again/f.jsonl", 2}};
    for (const auto& [log, count] : opens) {
        EXPECT_EQ(files.calls(root + "/" + log, test::FakeFileSystem::Operation::open), count) << log;
    }
}

} // namespace
} // namespace rede
