/*
 * Runs LogDirectoryObserver on real folders and checks what it delivers as logs appear, grow, are
 * replaced or vanish. A Harness supplies a scratch folder, a file system that counts calls and can
 * fail them, inotify calls that can be refused, a clock set by hand and a main queue the test runs
 * itself. Scans happen away from the test's thread and post deliveries to that queue, so tests
 * change files and then wait for a delivery that meets a condition. Many cases run with and
 * without a worker pool, and a second observer shows what checkpoints preserve.
 */
#include "kit/logs/log_directory_observer.hpp"

#include "kit/logs/observed_task_window.hpp"
#include "kit/model/stable_id_allocator.hpp"
#include "kit/platform/date.hpp"

#include "kit/platform/worker_pool.hpp"

#include "kit/platform/inotify_event_stream.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fake_file_system.hpp"
#include "support/fixed_date_clock.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/manual_main_queue.hpp"
#include "support/process_census.hpp"
#include "support/refusing_inotify_calls.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace rede {
namespace {

namespace fs = std::filesystem;
using test::FakeFileSystem;
using test::ScratchDirectory;
using test::writeAll;
using Op = FakeFileSystem::Operation;

// Sets the modification time in whole seconds and leaves the access time alone. Tests use it to
// make two versions of a file differ in date, whatever the resolution of the file system.
void setModified(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Delivery {
    std::vector<RedeTask> tasks;
    SourceHealth health;
    LogReadMetrics metrics;

    // Sorted, so tests need not depend on the window's order. The lists they compare with have to
    // be in byte order too, as in "Again", "Fourth", "Fresh", "Third".
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& t : tasks) out.push_back(t.title);
        std::sort(out.begin(), out.end());
        return out;
    }
};

using Titles = std::vector<std::string>;

// The order of the members matters. What the event source and the observer refer to is declared
// before them and so destroyed after them, while the deliveries, declared last, go first. The
// destructor therefore stops the observer before anything is torn down.
struct Harness {
    // With a pool, logs without a cursor are read on it; it outlives the observer.
    explicit Harness(bool pooled = false) : pool(pooled ? std::make_unique<WorkerPool>(3) : nullptr) {}

    ScratchDirectory scratch;
    FakeFileSystem files;
    test::ManualMainQueue main;
    test::FixedDateClock clock{Date{test::logNoon + 120}};
    test::RefusingInotifyCalls inotify;
    test::CapturingDiagnostics diagnostics;
    InotifyEventSource events{clock, {inotify, diagnostics, &files}};
    std::unique_ptr<WorkerPool> pool;
    std::shared_ptr<LogDirectoryObserver> observer;
    std::vector<Delivery> deliveries;

    // Builds an observer without starting or keeping it: the caller starts it and, unless it is
    // stored in the harness, also ends it. A file system passed in has to outlive the observer;
    // without one the harness's own is used.
    std::shared_ptr<LogDirectoryObserver> make(const std::string& root, Agent agent = Agent::codex,
                                               std::optional<std::string> cache = std::nullopt,
                                               const FileSystem* fileSystem = nullptr) {
        auto made = LogDirectoryObserver::create(
            root, agent, std::move(cache),
            {fileSystem ? *fileSystem : files, main, clock, events, diagnostics, pool.get()});
        // Metrics come by a callback of their own, so the latest are kept here and copied into the
        // delivery that the following task update creates.
        auto latest = std::make_shared<LogReadMetrics>();
        made->setOnReadMetrics([latest](const LogReadMetrics& m) { *latest = m; });
        made->setOnUpdate([this, latest](std::vector<RedeTask> tasks, SourceHealth health) {
            deliveries.push_back({std::move(tasks), health, *latest});
        });
        return made;
    }

    // Returns once the first delivery is in, so a test can check the result of the first scan
    // right away. It replaces the observer held so far; tests that start a second one stop the
    // first beforehand.
    void start(const std::string& root, Agent agent = Agent::codex, std::optional<std::string> cache = std::nullopt) {
        observer = make(root, agent, std::move(cache));
        observer->start();
        ASSERT_TRUE(next());
    }

    // Runs the main queue until one more delivery arrived.
    bool next() {
        // Counted before the queue runs, so that deliveries already received do not satisfy the
        // wait.
        const auto count = deliveries.size();
        return main.runUntil([&] { return deliveries.size() > count; });
    }
    // Runs the main queue until a delivery satisfies `accept`.
    bool until(const std::function<bool(const Delivery&)>& accept) {
        return main.runUntil([&] { return !deliveries.empty() && accept(deliveries.back()); });
    }
    const Delivery& last() const { return deliveries.back(); }

    ~Harness() {
        if (observer) observer->stop();
    }
};

// Not just the root but several folders above it are missing, so the observer has to notice the
// path growing from the nearest folder that exists.
TEST(LogDirectoryObserverSystem, MissingRootIsOffUntilCreated) {
    Harness h;
    const std::string root = h.scratch / "a/b/c/sessions";
    h.start(root);
    EXPECT_EQ(h.last().health, SourceHealth::off);
    EXPECT_TRUE(h.last().tasks.empty());

    fs::create_directories(root + "/2026/01");
    writeAll(root + "/2026/01/rollout.jsonl", test::codexPrompt("Created late"));
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Created late"}; }));
    EXPECT_EQ(h.last().health, SourceHealth::ok);
}

// A watch belongs to the folder it was put on, not to its path, so a root made anew under the old
// name needs a new one.
TEST(LogDirectoryObserverSystem, RootDeletedAndRecreatedIsStillWatched) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    writeAll(root + "/one.jsonl", test::codexPrompt("Before"));
    h.start(root);
    EXPECT_EQ(h.last().titles(), Titles{"Before"});

    // Moved away in one step: deleting file by file could let a scan see the
    // root empty before it goes, which is a different case.
    fs::rename(root, h.scratch / "sessions-gone");
    fs::remove_all(h.scratch / "sessions-gone");
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.health == SourceHealth::off; }));
    EXPECT_EQ(h.last().titles(), Titles{"Before"}); // cursors are kept while the root is missing

    fs::create_directories(root);
    writeAll(root + "/two.jsonl", test::codexPrompt("After"));
    // The log from before is not in the new root, so its task leaves together with its cursor at
    // the first scan that finds the root again.
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"After"}; }));
    EXPECT_EQ(h.last().health, SourceHealth::ok);
}

// A link on the way to the root is resolved once, at creation; a link put
// where the root itself should be is not followed.
TEST(LogDirectoryObserverSystem, ARootBehindALinkIsReadWhereItLiesButALinkAsRootIsNot) {
    Harness h;
    const std::string real = h.scratch / "real";
    fs::create_directories(real + "/sessions");
    fs::create_directory_symlink(real, h.scratch / "link");
    writeAll(real + "/sessions/s.jsonl", test::codexPrompt("Linked"));
    h.start(h.scratch / "link/sessions");
    // The observer reports the resolved path, so later comparisons with event paths or listed
    // files use the real location.
    EXPECT_EQ(h.observer->root(), real + "/sessions");
    EXPECT_EQ(h.last().titles(), Titles{"Linked"});
    EXPECT_EQ(h.last().health, SourceHealth::ok);
    writeAll(real + "/sessions/t.jsonl", test::codexPrompt("Later"));
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Later", "Linked"}; }));
    // start() below replaces the observer, so the first one is ended here, before its successor
    // begins to deliver into the same list.
    h.observer->stop();

    const std::string late = h.scratch / "late";
    h.start(late);
    EXPECT_EQ(h.last().health, SourceHealth::off);
    fs::create_directory_symlink(real + "/sessions", late);
    // The link leads to a folder full of logs, yet its target is not read: a root that exists but
    // is no real folder is an error, unlike a missing one, which is off.
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.health == SourceHealth::error; }));
    EXPECT_TRUE(h.last().tasks.empty());
}

// Watching for the root's own removal can bring events about its neighbours too. They have to be
// filtered by path, and "sessions-old" checks that a common prefix is not taken for the root.
TEST(LogDirectoryObserverSystem, SiblingsOfTheRootCauseNoScan) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    fs::create_directories(h.scratch / "sessions-old");
    writeAll(root + "/one.jsonl", test::codexPrompt("One"));
    h.start(root);
    // Each scan lists the root once, so listings of the root serve as a count of scans.
    const int scans = h.files.calls(root, Op::list);

    writeAll(h.scratch / "sessions-old/x.jsonl", test::codexPrompt("Elsewhere"));
    writeAll(h.scratch / "note.txt", "x");
    writeAll(root + "/one.jsonl", test::codexPrompt("Two", 1), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"One", "Two"}; }));
    // The writes beside the root came first. Had they caused a scan, the count would have grown by
    // more than the one scan that the append is due.
    EXPECT_EQ(h.files.calls(root, Op::list), scans + 1);
}

// Runs the command in a shell and collects its output lines without their newlines. If the shell
// cannot be started the set is empty, which the caller rules out before comparing.
std::set<std::string> findLogs(const std::string& command) {
    std::set<std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string path(line);
        if (!path.empty() && path.back() == '\n') path.pop_back();
        out.insert(path);
    }
    if (pipe) ::pclose(pipe);
    return out;
}

// The files stay empty, since the test asks which of them are opened, not what they hold.
void makeTree(const std::string& root, const std::vector<std::string>& files) {
    for (const auto& relative : files) {
        const std::string path = root + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        writeAll(path, "");
    }
}

// The find command serves as an independent account of each agent's layout. Whatever it lists has
// to be exactly what the observer opens, so a log missed and a log wrongly read both fail.
TEST(LogDirectoryObserverSystem, ReadsTheLogsEachAgentsLayoutAdmits) {
    const std::vector<std::string> tree{"top.jsonl",
                                        "p/s.jsonl",
                                        "p/d/deep.jsonl",
                                        "p/d/e/deeper.jsonl",
                                        ".hidden/h.jsonl",
                                        "p/.dot.jsonl",
                                        "p/UPPER.JSONL",
                                        "p/notes.txt",
                                        "p/jsonl",
                                        "q/agent-transcripts/t.jsonl",
                                        "q/agent-transcripts/u/u.jsonl",
                                        "q/agent-transcripts/u/other.jsonl",
                                        "q/agent-transcripts/subagents/subagents.jsonl",
                                        "q/agent-transcripts/subagents/v/v.jsonl",
                                        "q/agent-transcripts/w/w/w.jsonl",
                                        "q/other/x.jsonl",
                                        "r/s/agent-transcripts/y.jsonl",
                                        "agent-transcripts/z.jsonl"};
    // Matches a dot behind a slash anywhere in the path, which drops hidden files as well as
    // everything inside hidden folders.
    const std::string notHidden = " -not -path '*/.*'";
    struct Case {
        Agent agent;
        std::string relativeRoot;
        std::string find; // ROOT is replaced by the root
    };
    // Codex logs may lie at any depth and Claude logs exactly one folder down. For Cursor, \2
    // repeats the folder's name: u/u.jsonl is read and u/other.jsonl is not.
    // subagents/subagents.jsonl would fit that pattern, hence the separate exclusion. The last
    // case takes the transcripts folder itself as root, so its patterns begin one level lower.
    const std::vector<Case> cases{
        {Agent::codex, "", "find ROOT -type f -name '*.jsonl'" + notHidden},
        {Agent::claude, "", "find ROOT -mindepth 2 -maxdepth 2 -type f -name '*.jsonl'" + notHidden},
        {Agent::cursor, "",
         "find ROOT -type f" + notHidden +
             " -not -path '*/agent-transcripts/subagents/*' -regextype posix-extended"
             " -regex 'ROOT/[^/]+/agent-transcripts/([^/]+\\.jsonl|([^/]+)/\\2\\.jsonl)'"},
        {Agent::cursor, "q/agent-transcripts",
         "find ROOT -type f" + notHidden +
             " -not -path 'ROOT/subagents/*' -regextype posix-extended"
             " -regex 'ROOT/([^/]+\\.jsonl|([^/]+)/\\2\\.jsonl)'"},
    };
    for (const bool pooled : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(rawValue(c.agent)) + " " + c.relativeRoot + (pooled ? " pooled" : ""));
            Harness h(pooled);
            const std::string base = h.scratch / "root";
            makeTree(base, tree);
            // Both links lead to logs that would be admitted by name. find's test for regular
            // files leaves them out, so the observer must not open them through the link either.
            fs::create_symlink(base + "/top.jsonl", base + "/p/link.jsonl");
            fs::create_directory_symlink(base + "/p", base + "/q/agent-transcripts/linked");
            const std::string root = c.relativeRoot.empty() ? base : base + "/" + c.relativeRoot;
            h.start(root, c.agent);

            std::string command = c.find;
            // The search resumes at the start of the path just inserted, so that path must not
            // contain ROOT in capitals itself.
            for (auto at = command.find("ROOT"); at != std::string::npos; at = command.find("ROOT", at)) {
                command.replace(at, 4, root);
            }
            const auto expected = findLogs(command);
            EXPECT_FALSE(expected.empty());
            // The tree is walked again and the counting file system is asked about each entry,
            // which reveals opened files that the layout does not admit as well.
            std::set<std::string> opened;
            for (const auto& entry : fs::recursive_directory_iterator(base)) {
                if (h.files.calls(entry.path().string(), Op::open) > 0) opened.insert(entry.path().string());
            }
            EXPECT_EQ(opened, expected);
        }
}

// An unfinished line is neither parsed nor counted as malformed; its bytes wait until the newline
// arrives and the line can be read as a whole.
TEST(LogDirectoryObserverSystem, PartialLinesWaitForTheirNewline) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    const std::string log = root + "/s.jsonl";
    writeAll(log, test::codexPrompt("One"));
    h.start(root);

    const std::string two = test::codexPrompt("Two", 1);
    // Leaves out the last 10 bytes, the newline among them, so what is on disk is not yet valid
    // JSON.
    writeAll(log, two.substr(0, two.size() - 10), true);
    // The byte count includes the unfinished line. Waiting for it shows that those bytes were
    // read, so the unchanged titles below are not merely those of a scan that came too early.
    ASSERT_TRUE(h.until([&](const Delivery& d) { return d.metrics.parsedBytes == fs::file_size(log); }));
    EXPECT_EQ(h.last().titles(), Titles{"One"});
    EXPECT_EQ(h.last().health, SourceHealth::ok);

    writeAll(log, two.substr(two.size() - 10), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"One", "Two"}; }));
}

// Four ways to put other content under the same path, of which size, inode and date each reveal
// only some. In all of them the old tasks have to go and the whole file has to be read.
TEST(LogDirectoryObserverSystem, ReplacedOrRewrittenLogsAreReadFromTheirStart) {
    struct Case {
        const char* name;
        std::function<void(const std::string& log)> replace;
        Titles titles;
    };
    const std::string fresh = test::codexPrompt("Fresh") + test::codexPrompt("Again", 1);
    const std::vector<Case> cases{
        {"truncated", [&](const std::string& log) { writeAll(log, test::codexPrompt("Fresh")); }, {"Fresh"}},
        {"renamed over",
         [&](const std::string& log) {
             writeAll(log + ".tmp", fresh);
             fs::rename(log + ".tmp", log);
         },
         {"Again", "Fresh"}},
        {"deleted and recreated, longer, likely on the same inode",
         [&](const std::string& log) {
             fs::remove(log);
             writeAll(log, fresh + test::codexPrompt("Third", 2) + test::codexPrompt("Fourth", 3));
         },
         {"Again", "Fourth", "Fresh", "Third"}},
        {"rewritten to the same length",
         [&](const std::string& log) {
             // Pads the last line with spaces before its newline, so the file is exactly as long
             // as the old one and still valid JSON lines. This needs the old content to be longer
             // than the new, which its three prompts against two provide.
             std::string content = fresh.substr(0, fresh.size() - 1);
             content.resize(fs::file_size(log) - 1, ' ');
             content += '\n';
             writeAll(log, content);
             // With path, inode and length unchanged, the date has to tell the versions apart. It
             // is set explicitly because two quick writes might otherwise share one.
             setModified(log, 1'800'000'000);
         },
         {"Again", "Fresh"}},
    };
    for (const bool pooled : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? " pooled" : ""));
            Harness h(pooled);
            const std::string root = h.scratch / "sessions";
            fs::create_directories(root);
            const std::string log = root + "/s.jsonl";
            writeAll(log,
                     test::codexPrompt("Old one") + test::codexPrompt("Old two", 1) + test::codexPrompt("Old 3", 2));
            setModified(log, 1'700'000'000);
            h.start(root);
            ASSERT_EQ(h.last().tasks.size(), 3u);
            const auto before = h.last().metrics.parsedBytes;

            c.replace(log);
            EXPECT_TRUE(h.until([&](const Delivery& d) {
                // The byte count adds up over the observer's life. A growth by at least the size
                // of the file means it was read from its start, not from the old cursor.
                return d.titles() == c.titles && d.metrics.parsedBytes - before >= fs::file_size(log);
            }));
            EXPECT_EQ(h.last().health, SourceHealth::ok);
        }
}

// Holds every scan at the listing of one folder while paused, so a test can
// change files between two scans.
class PausableFileSystem final : public test::ForwardingFileSystem {
public:
    PausableFileSystem(const FileSystem& inner, std::string folder)
        : ForwardingFileSystem(inner), folder_(std::move(folder)) {}
    // waiting_ is cleared as well, so that a scan held earlier is not mistaken for the next one to
    // arrive.
    void pause() {
        std::lock_guard lock(mutex_);
        paused_ = true;
        waiting_ = false;
    }
    // After the next scan has reached the folder.
    bool resumeWhenHeld() {
        std::unique_lock lock(mutex_);
        // Bounded, so a scan that does not come gives false instead of a hanging test. The pause
        // is lifted in either case, and a scan arriving late is not held.
        const bool held = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
        paused_ = false;
        changed_.notify_all();
        return held;
    }
    Result<std::vector<DirectoryEntry>> list(const std::string& p) const override {
        // Compared as text, so the folder has to be spelled as the observer spells it. Listings of
        // other folders pass straight through.
        if (p == folder_) {
            std::unique_lock lock(mutex_);
            waiting_ = paused_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !paused_; });
        }
        // The folder is listed after the wait, not before it. A held scan therefore sees the files
        // as they are when it is released, with the test's changes complete.
        return inner().list(p);
    }

private:
    std::string folder_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool paused_ = false;
    mutable bool waiting_ = false;
};

// The tasks a fresh observer without checkpoints finds under `root`.
std::vector<RedeTask> coldTasks(const std::string& root) {
    // A harness of its own shares nothing with the one under test, neither cursors nor frozen
    // tasks, so its result depends on the files alone.
    Harness cold;
    cold.start(root);
    return cold.last().tasks;
}

// A longer file looks like one that was appended to. Reading on from the old cursor would start in
// the middle of a line and keep tasks that no longer exist, so the observer has to notice that the
// earlier bytes have changed.
TEST(LogDirectoryObserverSystem, ALogWrittenAgainLongerBetweenScansIsReadFromItsStart) {
    struct Case {
        const char* name;
        bool birthless; // a file system without birth times, which reuses the inode of a deleted log
        std::function<void(const std::string& log, const std::string& content)> rewrite;
    };
    const std::vector<Case> cases{
        {"truncated and written again", false,
         [](const std::string& log, const std::string& content) { writeAll(log, content); }},
        {"deleted and created again on the same inode", true,
         [](const std::string& log, const std::string& content) {
             fs::remove(log);
             writeAll(log, content);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const std::string root = h.scratch / "sessions";
        const std::string cache = h.scratch / "SessionCursors";
        fs::create_directories(root);
        const std::string log = root + "/s.jsonl";
        writeAll(log, test::codexPrompt("Old one") + test::codexPrompt("Old two", 1));
        if (c.birthless) {
            const auto real = h.files.status(log);
            // Pins device and inode for this path and removes the birth time. After the log is
            // deleted and created again it still reports the same identity, so that comparison
            // cannot help the observer.
            h.files.replaceIdentity(log, FileIdentity{real->device, real->inode, std::nullopt});
        }
        PausableFileSystem pausable(h.files, root);
        h.observer = h.make(root, Agent::codex, cache, &pausable);
        h.observer->start();
        ASSERT_TRUE(h.next());
        ASSERT_EQ(h.last().titles(), (Titles{"Old one", "Old two"}));

        // Longer than before, with a line crossing the old end.
        pausable.pause();
        c.rewrite(log, test::codexPrompt("A much longer first prompt than before") + test::codexComplete(1) +
                           test::codexPrompt("New two", 2) + test::codexPrompt("New three", 3));
        ASSERT_TRUE(pausable.resumeWhenHeld());
        // Taken once the new content is complete, and compared as whole tasks: ids, dates and
        // statuses have to match as well as titles.
        const auto cold = coldTasks(root);
        ASSERT_EQ(cold.size(), 3u);
        EXPECT_TRUE(h.until([&](const Delivery& d) { return d.tasks == cold; }));
        EXPECT_EQ(h.last().health, SourceHealth::ok);

        // The checkpoint saved meanwhile holds the parse of the new bytes.
        h.observer->stop();
        // Reads through the harness's file system, because the pausable one is destroyed before
        // the harness. Replacing the observer here also lets go of the last one that referred to
        // it.
        h.observer = h.make(root, Agent::codex, cache, &h.files);
        h.observer->start();
        ASSERT_TRUE(h.next());
        // A hit alone would not do, as the checkpoint could hold the old parse. Together with the
        // equal tasks below it shows that the new parse was saved.
        EXPECT_EQ(h.last().metrics.cacheHits, 1);
        EXPECT_EQ(h.last().tasks, cold);
    }
}

bool anyLineHas(const test::CapturingDiagnostics& log, std::string_view text) {
    // Kept in a variable so that both iterators come from the same list.
    const auto lines = log.warnings();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

TEST(LogDirectoryObserverSystem, AppendsInAFolderWithoutAWatchStillArrive) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root + "/d");
    writeAll(root + "/d/s.jsonl", test::codexPrompt("One"));
    writeAll(root + "/top.jsonl", test::codexPrompt("Top"));
    // The user's watches run out at d, and at any folder made later.
    h.inotify.refuse(root + "/d", ENOSPC);
    // The folder does not exist yet. The refusal is arranged in advance, so a watch cannot be had
    // in the moment the folder appears.
    h.inotify.refuse(root + "/new", ENOSPC);
    h.start(root);
    EXPECT_EQ(h.last().titles(), (Titles{"One", "Top"}));
    EXPECT_EQ(h.last().health, SourceHealth::ok);
    EXPECT_TRUE(anyLineHas(h.diagnostics, "fs.inotify.max_user_watches"));
    EXPECT_TRUE(anyLineHas(h.diagnostics, root + "/d"));

    // No event can report this append, as the folder has no watch. It has to be found by scanning
    // again without one.
    writeAll(root + "/d/s.jsonl", test::codexPrompt("Two", 1), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"One", "Top", "Two"}; }));
    fs::create_directories(root + "/new");
    writeAll(root + "/new/t.jsonl", test::codexPrompt("Three"));
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 4; }));
    // Seeing the folder appear is not enough; a later append inside it has to arrive as well,
    // again without a watch of its own.
    writeAll(root + "/new/t.jsonl", test::codexPrompt("Four", 1), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 5; }));
    EXPECT_EQ(h.last().health, SourceHealth::ok);
    EXPECT_EQ(h.diagnostics.warnings().size(), 1u); // said once
}

// Losing one folder must not cost the others. The readable log is delivered meanwhile, and the
// health tells that something could not be read.
TEST(LogDirectoryObserverSystem, AFolderThatBecomesReadableGetsItsWatchAndItsTasks) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    const std::string folder = root + "/d";
    fs::create_directories(folder);
    writeAll(folder + "/s.jsonl", test::codexPrompt("One"));
    writeAll(root + "/top.jsonl", test::codexPrompt("Top"));
    h.inotify.refuse(folder, EACCES);
    // Watching and listing are refused separately, since they pass through different interfaces. A
    // folder without read permission fails at both.
    h.files.fail(folder, Op::list, EACCES);
    h.start(root);
    EXPECT_EQ(h.last().titles(), Titles{"Top"});
    EXPECT_EQ(h.last().health, SourceHealth::permission);
    EXPECT_TRUE(anyLineHas(h.diagnostics, folder));

    // chmod: the folder can be listed and watched now.
    h.inotify.allowAll();
    h.files.clearFaults();
    // Lifting the faults touches no file and so causes no event: the observer has to come back to
    // the folder by itself.
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"One", "Top"}; }));
    EXPECT_EQ(h.last().health, SourceHealth::ok);
    // Polled, because the watch may be granted only after the delivery has arrived. The append
    // below relies on it being there.
    EXPECT_TRUE(test::eventually([&] { return h.inotify.granted(folder) > 0; }));
    writeAll(folder + "/s.jsonl", test::codexPrompt("Two", 1), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 3; }));
}

// Out of watches at start, the root is read all the same, and read again on
// a timer until its watch can be had.
TEST(LogDirectoryObserverSystem, ARootRefusedItsWatchIsReadUntilTheLimitIsRaised) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    writeAll(root + "/s.jsonl", test::codexPrompt("One"));
    h.inotify.refuse(root, ENOSPC);
    h.start(root);
    EXPECT_EQ(h.last().titles(), Titles{"One"});
    EXPECT_EQ(h.last().health, SourceHealth::ok);
    EXPECT_TRUE(anyLineHas(h.diagnostics, "fs.inotify.max_user_watches"));

    // The root has no watch at this point, so this append is found by the timer's scan.
    writeAll(root + "/s.jsonl", test::codexPrompt("Two", 1), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 2; }));

    h.inotify.allowAll();
    // Waits for the watch itself before the next append, so the two ways of noticing a change are
    // exercised one after the other.
    EXPECT_TRUE(test::eventually([&] { return h.inotify.granted(root) > 0; }));
    writeAll(root + "/s.jsonl", test::codexPrompt("Three", 2), true);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 3; }));
    EXPECT_EQ(h.last().health, SourceHealth::ok);
    // One warning in total, although the watch was refused repeatedly while the timer kept trying.
    EXPECT_EQ(h.diagnostics.warnings().size(), 1u);
}

// The second observer shares nothing with the first but the checkpoint folder. What it knows of
// the first prompt, it can only have read there.
TEST(LogDirectoryObserverSystem, ANewObserverResumesFromItsCheckpoint) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    const std::string cache = h.scratch / "SessionCursors";
    fs::create_directories(root);
    const std::string log = root + "/s.jsonl";
    const std::string head = test::codexPrompt("One") + test::codexComplete(1);
    writeAll(log, head);
    h.start(root, Agent::codex, cache);
    // Stopping comes before the append, so the checkpoint ends at the first two records and the
    // tail is left for the next observer.
    h.observer->stop();
    EXPECT_EQ(h.last().metrics.cacheHits, 0);

    const std::string tail = test::codexPrompt("Two", 2);
    writeAll(log, tail, true);
    h.start(root, Agent::codex, cache);
    EXPECT_EQ(h.last().metrics.cacheHits, 1);
    // Just the appended bytes: with the checkpoint in use, the head is not parsed again, though
    // its task is delivered.
    EXPECT_EQ(h.last().metrics.parsedBytes, tail.size());
    EXPECT_EQ(h.last().titles(), (Titles{"One", "Two"}));

    // A log that is gone loses its checkpoint at the next clean walk.
    const auto folder = h.observer->cache()->directory();
    fs::remove(log);
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.empty(); }));
    // By the time the empty task list is delivered the pruning is done, so the folder can be
    // looked at without waiting.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A log that grows line by line has its checkpoint written once in a while,
// and whatever was held back is written when the observer stops.
TEST(LogDirectoryObserverSystem, AGrowingLogIsCheckpointedOnceInAWhileAndOnStop) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    const std::string cache = h.scratch / "SessionCursors";
    fs::create_directories(root);
    const std::string log = root + "/s.jsonl";
    writeAll(log, test::codexPrompt("One"));
    // Taken before the start, so the measured time covers all saves and the bound computed from it
    // is not too small.
    const auto began = std::chrono::steady_clock::now();
    h.start(root, Agent::codex, cache);
    const std::string checkpoint = h.observer->cache()->fileURL(log);
    // The first checkpoint is written at once; holding back concerns the saves after it.
    EXPECT_EQ(h.files.calls(checkpoint, Op::writeAtomically), 1);

    constexpr int lines = 8;
    for (int i = 0; i < lines; ++i) {
        writeAll(log, test::codexPrompt("Line " + std::to_string(i), i + 1), true);
        // Waiting after each line gives each a scan of its own. Written in one go, the lines could
        // share a scan and the throttle would have nothing to hold back.
        ASSERT_TRUE(h.until([&](const Delivery& d) { return d.tasks.size() == static_cast<std::size_t>(i) + 2; }));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // One save at the start, one for each full interval since, and one to allow for the rounding.
    // A run lasting two and a half intervals may thus save 1 + 2 + 1 = 4 times. Real time is used,
    // not the harness's clock, since the fixed clock stands still here.
    EXPECT_LE(h.files.calls(checkpoint, Op::writeAtomically),
              1 + static_cast<int>(elapsed / CheckpointSaveThrottle::defaultInterval) + 1);

    h.observer->stop();
    h.start(root, Agent::codex, cache);
    EXPECT_EQ(h.last().metrics.cacheHits, 1);
    // Zero bytes means the checkpoint reached the end of the log, including lines whose saves had
    // been held back until stop().
    EXPECT_EQ(h.last().metrics.parsedBytes, 0u);
    EXPECT_EQ(h.last().tasks.size(), lines + 1u);
}

// A clean walk that finds the logs of the last prune leaves the checkpoints
// alone; a walk that met an error may have saved some the next clean walk
// does not find, so that one prunes. With a pool the prune may run on a
// worker, and is done before the delivery arrives.
TEST(LogDirectoryObserverSystem, PrunesCheckpointsWhenTheLogsMayHaveChanged) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "on the queue");
        Harness h(pooled);
        const std::string root = h.scratch / "sessions";
        const std::string folder = root + "/d";
        fs::create_directories(folder);
        writeAll(root + "/a.jsonl", test::codexPrompt("A"));
        h.start(root, Agent::codex, h.scratch / "SessionCursors");
        const auto checkpoints = h.observer->cache()->directory();
        // Counts the files in the checkpoint folder. With one checkpoint per log it shows how many
        // logs still have theirs.
        auto saved = [&] { return std::distance(fs::directory_iterator(checkpoints), fs::directory_iterator()); };
        EXPECT_EQ(saved(), 1);

        // Pruning has to list the checkpoint folder, so an unchanged number of listings means that
        // no prune took place.
        const int listings = h.files.calls(checkpoints, Op::list);
        writeAll(root + "/a.jsonl", test::codexPrompt("Again", 1), true);
        EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 2; }));
        EXPECT_EQ(h.files.calls(checkpoints, Op::list), listings);

        // Makes the next walk incomplete. A log in the folder that could not be listed might still
        // exist, so nothing may be pruned on the strength of such a walk, while b still gets its
        // checkpoint.
        h.files.fail(folder, Op::list, EACCES);
        writeAll(root + "/b.jsonl", test::codexPrompt("B"));
        EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 3; }));
        EXPECT_EQ(h.last().health, SourceHealth::permission);
        EXPECT_EQ(saved(), 2);

        h.files.clearFaults();
        // The next clean walk finds just a, the same as at the last prune. Comparing the two sets
        // alone would leave b's checkpoint behind, so the failed walk in between has to force a
        // prune.
        fs::remove(root + "/b.jsonl");
        EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 2 && d.health == SourceHealth::ok; }));
        EXPECT_EQ(saved(), 1);
    }
}

// A first scan on a pool reads many logs at once. The results have to match the number of logs
// exactly, with none lost, read twice or left without its checkpoint.
TEST(LogDirectoryObserverSystem, APooledWarmStartUsesEveryCheckpoint) {
    Harness h(true);
    const std::string root = h.scratch / "sessions";
    const std::string cache = h.scratch / "SessionCursors";
    constexpr int logs = 12;
    // Spread over three folders by remainder, so s5 lies in d2 because 5 % 3 = 2. The paths used
    // further down follow from this.
    for (int i = 0; i < logs; ++i) {
        fs::create_directories(root + "/d" + std::to_string(i % 3));
        writeAll(root + "/d" + std::to_string(i % 3) + "/s" + std::to_string(i) + ".jsonl",
                 test::codexPrompt("T" + std::to_string(i)));
    }
    h.start(root, Agent::codex, cache);
    h.observer->stop();
    const Titles cold = h.last().titles();
    EXPECT_EQ(cold.size(), static_cast<std::size_t>(logs));
    // The batch looks at each log to order the work; the reader need not look again.
    EXPECT_EQ(h.files.calls(root + "/d2/s5.jsonl", Op::status), 1);

    writeAll(root + "/d0/s0.jsonl", test::codexPrompt("Tail", 2), true);
    h.start(root, Agent::codex, cache);
    // All twelve are hits, the log that grew among them: its checkpoint covers the beginning and
    // only the new prompt is parsed.
    EXPECT_EQ(h.last().metrics.cacheHits, logs);
    EXPECT_EQ(h.last().metrics.parsedBytes, test::codexPrompt("Tail", 2).size());
    EXPECT_EQ(h.last().titles().size(), cold.size() + 1);

    // After the first scan an append is read on the observer's queue, from its cursor.
    writeAll(root + "/d1/s1.jsonl", test::codexPrompt("Later", 3), true);
    // Twelve logs with a task each, the tail added between the runs and this one make 14.
    EXPECT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == logs + 2; }));
    // Still the number from the first scan, as a log that already has a cursor in memory does not
    // go back to its checkpoint.
    EXPECT_EQ(h.last().metrics.cacheHits, logs);
}

// Each fault is in place before the first scan, whose health is checked. After it is cleared the
// same observer has to recover completely, whichever step had failed.
TEST(LogDirectoryObserverSystem, FileErrorsBecomeHealth) {
    struct Case {
        const char* name;
        std::string relative;
        Op operation;
        int error;
        SourceHealth health;
    };
    // The same error weighs differently by place: refused access to the root's status or to a
    // folder inside is a permission problem, but a root that cannot be listed is an error. A
    // missing root is off, whereas a log missing after it was listed is an error.
    const std::vector<Case> cases{
        {"root missing", "", Op::status, ENOENT, SourceHealth::off},
        {"root denied", "", Op::status, EACCES, SourceHealth::permission},
        {"root failing", "", Op::status, EIO, SourceHealth::error},
        {"root unlistable", "", Op::list, EACCES, SourceHealth::error},
        {"folder denied", "/d", Op::list, EACCES, SourceHealth::permission},
        {"log denied", "/d/s.jsonl", Op::open, EPERM, SourceHealth::permission},
        {"log gone after the walk", "/d/s.jsonl", Op::status, ENOENT, SourceHealth::error},
        {"log unreadable", "/d/s.jsonl", Op::read, EIO, SourceHealth::error},
    };
    for (const bool pooled : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? " pooled" : ""));
            Harness h(pooled);
            const std::string root = h.scratch / "sessions";
            fs::create_directories(root + "/d");
            writeAll(root + "/d/s.jsonl", test::codexPrompt("One"));
            writeAll(root + "/ok.jsonl", test::codexPrompt("Two"));
            h.files.fail(root + c.relative, c.operation, c.error);
            h.start(root);
            EXPECT_EQ(h.last().health, c.health);

            h.files.clearFaults();
            // The append supplies an event, so the recovery does not have to wait for a timer.
            writeAll(root + "/ok.jsonl", test::codexPrompt("Three", 1), true);
            // The three tasks are One from the folder, Two from the start of ok.jsonl and Three
            // just appended. The log behind the fault is therefore read as well.
            EXPECT_TRUE(h.until([](const Delivery& d) { return d.health == SourceHealth::ok && d.tasks.size() == 3; }));
        }

    Harness notDirectory;
    writeAll(notDirectory.scratch / "file", "");
    notDirectory.start(notDirectory.scratch / "file");
    EXPECT_EQ(notDirectory.last().health, SourceHealth::error);

    Harness malformed;
    fs::create_directories(malformed.scratch / "s");
    // A bad line lowers the health but costs nothing else: the prompt before it is still
    // delivered.
    writeAll(malformed.scratch / "s/x.jsonl", test::codexPrompt("One") + "not json\n");
    malformed.start(malformed.scratch / "s");
    EXPECT_EQ(malformed.last().health, SourceHealth::error);
    EXPECT_EQ(malformed.last().titles(), Titles{"One"});
}

// The folder exists and its one line is valid JSON, so nothing has failed. For this agent a folder
// that yields no task is reported as off, not as ok.
TEST(LogDirectoryObserverSystem, CursorWithoutTasksIsOff) {
    Harness h;
    const std::string root = h.scratch / "agent-transcripts";
    fs::create_directories(root);
    writeAll(root + "/id.jsonl", "{}\n");
    h.start(root, Agent::cursor);
    EXPECT_EQ(h.last().health, SourceHealth::off);
}

// Once a task has been seen finished, it stays so even if its log is rewritten without the ending.
// The frozen state lives in the observer, from one start to the next stop.
TEST(LogDirectoryObserverSystem, FinishedTasksStayFrozenUntilStop) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    const std::string log = root + "/s.jsonl";
    writeAll(log, test::codexPrompt("One") + test::codexComplete(1));
    h.start(root);
    ASSERT_EQ(h.last().tasks.size(), 1u);
    EXPECT_EQ(h.last().tasks[0].status, "done");

    // The same file name gives the same session and therefore the same task id, by which the
    // frozen copy is found. The turn's end is left out, so the log itself now says the task is
    // open.
    writeAll(log + ".tmp", test::codexPrompt("One"));
    fs::rename(log + ".tmp", log);
    // With P bytes for the prompt and C for its completion, the first read took P + C and the
    // second P. The sum 2P + C exceeds twice the present size P only after the second read.
    ASSERT_TRUE(h.until([&](const Delivery& d) { return d.metrics.parsedBytes > fs::file_size(log) * 2; }));
    ASSERT_EQ(h.last().tasks.size(), 1u);
    EXPECT_EQ(h.last().tasks[0].status, "done");

    // The parser that finished it is gone once the log is; the frozen copy outlives it.
    fs::remove(log);
    ASSERT_TRUE(h.until([](const Delivery& d) { return d.tasks.empty(); }));
    writeAll(log, test::codexPrompt("One") + test::codexPrompt("Two", 5));
    ASSERT_TRUE(h.until([](const Delivery& d) { return d.tasks.size() == 2; }));
    std::vector<std::string> statuses;
    // Sorted below, because the window's order is not what is tested here. One keeps its finish
    // from the frozen copy, while Two, which was not finished before, shows the log's own state.
    for (const auto& task : h.last().tasks) statuses.push_back(task.title + " " + task.status);
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"One done", "Two running"}));

    h.observer->stop();
    h.observer->start();
    ASSERT_TRUE(h.next());
    ASSERT_EQ(h.last().tasks.size(), 2u);
    // The restart forgot the frozen copy, so both tasks come from the log, which holds no turn
    // end.
    EXPECT_NE(h.last().tasks[0].status, "done");
    EXPECT_NE(h.last().tasks[1].status, "done");
}

// A Codex log of one prompt at `at`, finished then when `done`.
std::string codexTaskAt(Date at, std::string_view prompt, bool done) {
    // Both records carry the same time, so a finished task has an elapsed time of 0 and its age is
    // counted from that one date.
    const std::string stamp = formatRFC3339(at);
    return test::codexPromptAt(stamp, prompt) + (done ? test::codexCompleteAt(stamp) : std::string());
}

// Frozen tasks are let go in stages: a full copy while the task could still show, just its id
// while its log exists, and nothing after that. The counts in between make each stage visible.
TEST(LogDirectoryObserverSystem, FrozenTasksGoOnceTheWindowCannotShowThem) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    const Date noon{test::logNoon};
    const std::string kept = root + "/kept.jsonl";
    const std::string gone = root + "/gone.jsonl";
    writeAll(kept, codexTaskAt(noon, "Kept", true));
    writeAll(gone, codexTaskAt(noon, "Gone", true));
    h.start(root);
    ASSERT_EQ(h.last().titles(), (Titles{"Gone", "Kept"}));
    EXPECT_EQ(h.observer->holdingsForTesting().frozen, 2u);

    // Within the window, a deleted log's finished task stays frozen.
    fs::remove(gone);
    ASSERT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Kept"}; }));
    EXPECT_EQ(h.observer->holdingsForTesting().frozen, 2u);
    // Of the two frozen tasks only the deleted log's needs a copy, as there is no parser left to
    // supply it.
    EXPECT_EQ(h.observer->holdingsForTesting().copies, 1u);

    // A day and a few minutes later neither shows: the deleted log's task
    // goes, the other keeps only its id while its log is there.
    h.clock.pass(ObservedTaskWindow::finishedHorizonSeconds + 60);
    writeAll(root + "/new.jsonl", codexTaskAt(h.clock.now(), "New", false));
    ASSERT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"New"}; }));
    auto held = h.observer->holdingsForTesting();
    EXPECT_EQ(held.frozen, 1u);
    EXPECT_EQ(held.copies, 0u);
    // Nothing of it can show until it changes: it rests, without its parser.
    EXPECT_EQ(held.resting, 1u);
    EXPECT_EQ(held.logs, 1u);

    // Read again from its start with the task open, the hidden one still
    // does not come back; nor does the deleted one, now in another state.
    writeAll(kept + ".tmp", codexTaskAt(h.clock.now(), "Kept", false));
    fs::rename(kept + ".tmp", kept);
    // The deleted log's task was forgotten altogether, so under the same id it may begin again as
    // an open task.
    writeAll(gone, codexTaskAt(h.clock.now(), "Gone", false));
    // Kept is missing although its log now says it is open: its remembered id is enough to hold it
    // back.
    ASSERT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Gone", "New"}; }));

    // Once its log is gone too, nothing of it is left.
    fs::remove(kept);
    // Frozen tasks are checked for expiry at intervals, not at each scan, so the clock has to move
    // on by a whole interval before the next delivery can drop this one.
    h.clock.pass(FrozenTasks::expiryInterval);
    writeAll(root + "/later.jsonl", codexTaskAt(h.clock.now(), "Later", false));
    ASSERT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Gone", "Later", "New"}; }));
    EXPECT_EQ(h.observer->holdingsForTesting().frozen, 0u);
}

// One delivery while the wall clock is hours or days ahead (a wrong clock at
// boot corrected by a time service, a local-time clock read as UTC), then
// the clock back: the tasks a fresh read shows come back, and a deleted
// log's finished task keeps its frozen finish when the log is written again.
TEST(LogDirectoryObserverSystem, AClockSetAheadAndBackLosesNothing) {
    constexpr double hour = 3600;
    // The tasks below ended 1, 12 and 20 hours ago. With 8 hours added they seem 9, 20 and 28
    // hours old, so a window of about a day loses just the last one. With 48 hours added it loses
    // all three.
    for (const double ahead : {8 * hour, 48 * hour}) {
        SCOPED_TRACE(ahead / hour);
        const Date now{test::logNoon};
        auto ago = [&](double hours) { return Date{now.sinceReference - hours * hour}; };
        auto shows = [](std::string_view title) {
            // Builds a condition for until(): a title among the others is enough, since how many
            // more tasks show depends on how far the clock is ahead.
            return [title](const Delivery& d) {
                return std::ranges::any_of(d.tasks, [&](const RedeTask& t) { return t.title == title; });
            };
        };
        // Ahead, then back a minute after the first reading; each change of
        // the clock is seen by the delivery an open task's log brings.
        // `meanwhile` runs while the clock is ahead.
        auto jump = [&](Harness& h, const std::string& root, const std::function<void()>& meanwhile = {}) {
            h.clock.setNow(Date{now.sinceReference + ahead});
            writeAll(root + "/ahead.jsonl", codexTaskAt(h.clock.now(), "Ahead", false));
            ASSERT_TRUE(h.until(shows("Ahead")));
            if (meanwhile) meanwhile();
            // The clock is set back without a write, so nothing has noticed yet. The test's next
            // write brings the scan that sees it.
            h.clock.setNow(Date{now.sinceReference + 60});
        };
        {
            SCOPED_TRACE("logs kept");
            Harness h;
            h.clock.setNow(now);
            const std::string root = h.scratch / "sessions";
            fs::create_directories(root);
            writeAll(root + "/a.jsonl", codexTaskAt(ago(1), "A", true));
            writeAll(root + "/b.jsonl", codexTaskAt(ago(12), "B", true));
            writeAll(root + "/c.jsonl", codexTaskAt(ago(20), "C", true));
            h.start(root);
            ASSERT_EQ(h.last().titles(), (Titles{"A", "B", "C"}));
            // A session that goes on while the clock is ahead.
            jump(h, root, [&] {
                std::ofstream(root + "/b.jsonl", std::ios::app | std::ios::binary)
                    << codexTaskAt(h.clock.now(), "B2", true);
                ASSERT_TRUE(h.until(shows("B2")));
            });
            writeAll(root + "/back.jsonl", codexTaskAt(h.clock.now(), "Back", false));
            // All six have to be there: the three hidden while the clock was ahead, the two whose
            // dates now lie in the future, and the one just written.
            const Titles fresh{"A", "Ahead", "B", "B2", "Back", "C"};
            EXPECT_TRUE(h.until([&](const Delivery& d) { return d.titles() == fresh; }));

            // A new observer that has not lived through the jump, with the same clock and the same
            // files. Its list confirms that the expected titles are what a fresh read gives.
            Harness other;
            other.clock.setNow(h.clock.now());
            other.start(root);
            EXPECT_EQ(other.last().titles(), fresh);
        }
        {
            SCOPED_TRACE("log deleted and written again");
            Harness h;
            h.clock.setNow(now);
            const std::string root = h.scratch / "sessions";
            fs::create_directories(root);
            const std::string log = root + "/d.jsonl";
            // 20 hours old: inside the window now, but outside it with either jump. While the
            // clock is ahead the frozen copy looks expired, and it must be kept all the same.
            writeAll(log, codexTaskAt(ago(20), "D", true));
            h.start(root);
            ASSERT_EQ(h.last().titles(), (Titles{"D"}));
            fs::remove(log);
            ASSERT_TRUE(h.until([](const Delivery& d) { return d.tasks.empty(); }));
            jump(h, root);
            // Written again as it stood before its turn ended.
            writeAll(log, codexTaskAt(ago(20), "D", false));
            ASSERT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Ahead", "D"}; }));
            for (const auto& task : h.last().tasks) {
                if (task.title == "D") {
                    // The log now holds only the prompt, so this status can only come from the
                    // copy frozen before the log was deleted.
                    EXPECT_EQ(task.status, "done");
                }
            }
        }
    }
}

// A log whose every task finished before the window lets go of its parser;
// when the session goes on, it is read on as if it had been read all along,
// from its checkpoint when there is one.
TEST(LogDirectoryObserverSystem, ALogAtRestIsReadOnWhenItGrows) {
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with checkpoints" : "without checkpoints");
        Harness h;
        const Date now{test::logNoon};
        h.clock.setNow(now);
        const std::string root = h.scratch / "sessions";
        fs::create_directories(root);
        const std::string log = root + "/resumed.jsonl";
        // Finished 30 hours before the clock's time, which is outside the window. The log can show
        // nothing from the first scan on and so goes to rest at once.
        const std::string old = codexTaskAt(Date{now.sinceReference - 30 * 3600}, "Old", true);
        writeAll(log, old);
        writeAll(root + "/busy.jsonl", codexTaskAt(now, "Busy", false));
        h.start(root, Agent::codex, cached ? std::optional(h.scratch / "cursors") : std::nullopt);
        ASSERT_EQ(h.last().titles(), (Titles{"Busy"}));
        auto held = h.observer->holdingsForTesting();
        EXPECT_EQ(held.resting, 1u);
        // One log and one task are still held by a parser, those of the busy session. The resting
        // one takes part in neither count.
        EXPECT_EQ(held.logs, 1u);
        EXPECT_EQ(held.tasks, 1u);

        const std::string more = codexTaskAt(now, "New", true);
        {
            // The block closes the stream, so the bytes are in the file before the wait begins.
            std::ofstream out(log, std::ios::app | std::ios::binary);
            out << more;
        }
        ASSERT_TRUE(h.until([](const Delivery& d) { return d.titles() == Titles{"Busy", "New"}; }));
        const auto added = std::ranges::find_if(h.last().tasks, [](const RedeTask& t) { return t.title == "New"; });
        // The session is named after the file without its ending. Ordinal 2 shows that the old
        // task was counted, although its parser had been let go.
        EXPECT_EQ(added->id, StableIDAllocator::shared().id(Agent::codex, "resumed", 2));
        EXPECT_EQ(added->status, "done");
        held = h.observer->holdingsForTesting();
        EXPECT_EQ(held.resting, 0u);
        // The old and the new task of the resumed log and the busy one. The old is held again but
        // stays hidden.
        EXPECT_EQ(held.tasks, 3u);
        // Checkpointed, only the appended bytes are read; without one, the log again from its start.
        const std::uint64_t first = old.size() + fs::file_size(root + "/busy.jsonl");
        // Both logs were read once and the appended bytes once. Without a checkpoint the old part
        // is read a second time, since nothing else remembers where the parser stood.
        EXPECT_EQ(h.last().metrics.parsedBytes, first + more.size() + (cached ? 0 : old.size()));
        EXPECT_EQ(h.last().metrics.cacheHits, cached ? 1 : 0);
    }
}

TEST(LogDirectoryObserverSystem, MemoryStaysFlatAsSessionsComeAndGoForDays) {
    // Every six hours a batch of sessions runs to its end and is deleted.
    // Once the window is full, what the observer and the id allocator hold
    // no longer grows.
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    h.start(root);
    // The allocator is shared by the whole process, so ids left by other tests are measured first
    // and the later check is made against the difference.
    const auto idsBefore = StableIDAllocator::shared().censusForTesting().ids;
    constexpr int perRound = 25;
    constexpr double round = 6 * 3600;
    // Whole rounds that fit into the horizon, and one more because the batch of the current round
    // counts as well. A horizon of 24 hours would give 4 + 1 = 5.
    const auto roundsInWindow = static_cast<std::size_t>(ObservedTaskWindow::finishedHorizonSeconds / round) + 1;
    std::uint64_t written = 0;
    std::vector<std::size_t> frozen;
    h.clock.setNow(Date{test::logNoon});
    for (int r = 0; r < 16; ++r) {
        if (r > 0) h.clock.pass(round);
        std::vector<std::string> logs;
        for (int i = 0; i < perRound; ++i) {
            logs.push_back(root + "/r" + std::to_string(r) + "-" + std::to_string(i) + ".jsonl");
            const std::string content = codexTaskAt(h.clock.now(), "Task " + std::to_string(i), true);
            writeAll(logs.back(), content);
            written += content.size();
        }
        // The total written so far is the mark for having read the round completely. The logs must
        // not be deleted sooner, or some tasks would not be seen finished and so not be frozen.
        ASSERT_TRUE(h.until([&](const Delivery& d) { return d.metrics.parsedBytes >= written; })) << r;
        // The window shows no more finished tasks than its limit per agent, while freezing,
        // checked below, applies to the whole batch of 25.
        EXPECT_EQ(h.last().tasks.size(), ObservedTaskWindow::finishedPerAgent);
        for (const auto& log : logs) fs::remove(log);
        ASSERT_TRUE(h.until([](const Delivery& d) { return d.tasks.empty(); })) << r;

        const auto held = h.observer->holdingsForTesting();
        EXPECT_EQ(held.logs, 0u);
        frozen.push_back(held.frozen);
        // Grows by 25 a round, 25, 50, 75 and so on, until the batches of a full window are held.
        // From then on each new batch takes the place of one that expires.
        EXPECT_EQ(held.frozen, perRound * std::min<std::size_t>(r + 1, roundsInWindow)) << r;
        // Only the ids of the frozen copies stay bound.
        EXPECT_EQ(StableIDAllocator::shared().censusForTesting().ids, idsBefore + held.frozen) << r;
    }
    // Compares the last round with the first one after the window was full. This needs more rounds
    // than fit into the window, which the 16 above provide.
    EXPECT_EQ(frozen.back(), frozen[roundsInWindow]);
}

// No update may arrive once stop() has returned, whether it was already waiting in the main queue
// or its scan was still under way.
TEST(LogDirectoryObserverSystem, StopDropsDeliveriesOnTheirWay) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    writeAll(root + "/s.jsonl", test::codexPrompt("One"));
    // Uses make() because start() of the harness would run the main queue and take the delivery
    // that has to stay waiting here.
    h.observer = h.make(root);
    h.observer->start();
    // Shows that a delivery is in the queue but has not run, which is the moment stop() has to
    // deal with.
    ASSERT_TRUE(test::eventually([&] { return h.main.pending() > 0; }));
    h.observer->stop();
    // Runs what is still queued. The callback has to find out then that the observer was stopped,
    // since the queue itself does not drop it.
    h.main.drain();
    EXPECT_TRUE(h.deliveries.empty());

    // Stopped at once, the first scan delivers nothing either.
    for (int i = 0; i < 200; ++i) {
        const std::string folder = root + "/d" + std::to_string(i);
        fs::create_directories(folder);
        writeAll(folder + "/s.jsonl", test::codexPrompt("x"));
    }
    // The 200 folders added above give the scan enough work that a stop right behind the start is
    // likely to meet it unfinished.
    h.observer->start();
    h.observer->stop();
    h.main.drain();
    EXPECT_TRUE(h.deliveries.empty());
}

// Blocks the first opening of a file until the test lets it go; counts the
// files opened.
class GatedFileSystem final : public test::ForwardingFileSystem {
public:
    GatedFileSystem() : ForwardingFileSystem(real_) {}
    void open() {
        std::lock_guard lock(mutex_);
        // The gate opens for good: nothing sets this back, so later opens pass without waiting.
        released_ = true;
        changed_.notify_all();
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }

    // Every open waits for open(): with a pool, the other workers would
    // otherwise read every log before the stop arrives.
    Result<std::unique_ptr<File>> open(const std::string& p) const override {
        // Counted before the wait, so a file whose opening is held at the gate is included.
        ++opens_;
        pass();
        return real_.open(p);
    }
    int opens() const { return opens_; }

private:
    void pass() const {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Limited to ten seconds, so that a test which ends before letting the gate go does not
        // leave a worker blocked for ever.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    }

    // Bound by the base before it is built; only used once the test runs.
    SystemFileSystem real_;
    // Atomic because the workers of a pool open files at the same time while the test reads the
    // count.
    mutable std::atomic<int> opens_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false;
    bool released_ = false;
};

// When the last reference goes away inside a scan, the observer is destroyed on the very thread it
// would otherwise wait for. It has to end without waiting for itself and without leaving a thread
// or descriptor behind.
TEST(LogDirectoryObserverSystem, LastReferenceDroppedOnItsOwnQueue) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    writeAll(root + "/s.jsonl", test::codexPrompt("One"));
    // Measured before the observer exists, so threads and descriptors the process already had do
    // not count against it.
    const auto threads = test::threadCount();
    const auto descriptors = test::openDescriptorCount();
    {
        // The first scan walks what arming listed: its first open is the gate.
        GatedFileSystem gated;
        // Held in a local variable and not in the harness, so that reset() below really gives up
        // the test's only reference.
        auto observer = h.make(root, Agent::codex, std::nullopt, &gated);
        observer->start();
        ASSERT_TRUE(gated.waitEntered());
        observer.reset(); // the scan now holds the only reference
        gated.open();
        // Waiting for the thread to end has to happen inside this block: until then the scan may
        // still use the gated file system, which is destroyed at the closing brace.
        ASSERT_TRUE(test::eventually([&] { return test::threadCount() == threads; }));
    }
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
    h.main.drain();
    EXPECT_TRUE(h.deliveries.empty());
}

// A stop must not wait for the whole tree to be read. With 400 logs and the first opens held at
// the gate, a scan that ignored the request would go on to open them all.
TEST(LogDirectoryObserverSystem, StopEndsAScanInProgress) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "on the queue");
        Harness h(pooled);
        const std::string root = h.scratch / "sessions";
        constexpr int logs = 400;
        for (int i = 0; i < logs; ++i) {
            fs::create_directories(root + "/d" + std::to_string(i));
            writeAll(root + "/d" + std::to_string(i) + "/s.jsonl", test::codexPrompt("x"));
        }
        GatedFileSystem gated;
        // Declared after the file system it reads through, so it is destroyed first when the round
        // ends.
        auto observer = h.make(root, Agent::codex, std::nullopt, &gated);
        observer->start();
        ASSERT_TRUE(gated.waitEntered());
        // On a thread of its own, because stop() may have to wait for the scan, and the scan waits
        // for the gate that this thread opens below.
        std::thread stopper([&] { observer->stop(); });
        // Released only once the request is in, so a busy machine cannot let the
        // whole scan finish before stop() begins.
        ASSERT_TRUE(test::eventually([&] { return observer->stopRequestsForTesting() > 0; }));
        gated.open();
        stopper.join();
        // Not a fixed number: with a pool several workers may each be in the middle of an open
        // when the request arrives.
        EXPECT_LT(gated.opens(), logs);
        h.main.drain();
        EXPECT_TRUE(h.deliveries.empty());
    }
}

TEST(LogDirectoryObserverSystem, ClosesEveryInotifyInstance) {
    Harness h;
    const std::string root = h.scratch / "sessions";
    fs::create_directories(root);
    // Taken before the loop, so a descriptor that a round leaves open shows up as a difference at
    // the end.
    const auto descriptors = test::openDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        auto observer = h.make(root);
        observer->start();
        ASSERT_TRUE(h.next());
        observer->stop();
        // Started again and then left running at the end of the round. One instance is thus closed
        // by stop() and the next by the observer's destruction, and both ways have to release it.
        observer->start();
        ASSERT_TRUE(h.next());
    }
    // Whatever is still waiting in the main queue is run first, so that it can no longer keep
    // anything of an observer alive.
    h.main.drain();
    EXPECT_TRUE(test::eventually([&] { return test::openDescriptorCount() == descriptors; }));
}

} // namespace
} // namespace rede
