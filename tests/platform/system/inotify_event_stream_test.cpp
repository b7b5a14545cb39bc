/*
 * Runs InotifyEventStream against real folders in a scratch directory and checks which paths it
 * reports. A test changes the disk from its own thread; the stream reads the events on a
 * SerialQueue and hands batches to a callback, which stores them under a mutex and wakes the
 * waiting test. Calls on a started stream go through queue.sync(), because its state belongs to
 * that queue. To show that something is not reported, most such tests provoke a later event, wait
 * for it, and then search all that was delivered. Watches are also read back from /proc,
 * independently of what the stream believes.
 */
#include "kit/platform/inotify_event_stream.hpp"

#include "support/capturing_diagnostics.hpp"
#include "support/manual_clock.hpp"
#include "support/process_census.hpp"
#include "support/refusing_inotify_calls.hpp"
#include "support/scratch_directory.hpp"
#include "support/thread_activity.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace rede {
namespace {

namespace fs = std::filesystem;

// Creates the file when it is missing, so a first call causes a create event and later ones only
// modifications. The stream is closed on return, which flushes the text. A missing parent folder
// makes the open fail silently and nothing is written.
void append(const std::string& path, const std::string& text = "{}\n") {
    std::ofstream out(path, std::ios::app);
    out << text;
}

struct KernelWatch {
    // Unique only within one inotify descriptor, so it identifies a watch only while the process
    // has a single one open.
    int wd;
    unsigned long long inode;
    unsigned device; // the kernel's encoding: major << 20 | minor
};

// The watches the kernel holds for this process's inotify descriptors, from
// /proc/self/fdinfo.
std::vector<KernelWatch> kernelWatches() {
    std::vector<KernelWatch> watches;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload keeps a descriptor that closed since the listing from throwing:
        // it gives an empty path, which fails the comparison.
        if (fs::read_symlink(entry.path(), error).string() != "anon_inode:inotify") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line)) {
            // An fdinfo file starts with general lines such as pos and flags; each watch then has
            // a line of its own.
            if (!line.starts_with("inotify wd:")) continue;
            KernelWatch watch{};
            // The kernel prints these fields in hexadecimal without a prefix: "wd:a ino:1f" is
            // watch 10 on inode 31. A line counts only when all three fields were parsed.
            if (std::sscanf(line.c_str(), "inotify wd:%x ino:%llx sdev:%x", &watch.wd, &watch.inode, &watch.device) ==
                3) {
                watches.push_back(watch);
            }
        }
    }
    return watches;
}

// Finds the watch by inode and device, since the kernel keeps no path for it. The path must
// therefore exist now, and stat() follows links, so a link stands for its target. A missing path
// and an unwatched one both give nullopt.
std::optional<int> kernelWatchOf(const std::string& path) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) return std::nullopt;
    // st_dev packs its bits differently from the kernel's own number, so it is taken apart and
    // packed again. Device 8:1 becomes 8 << 20 | 1 = 0x800001, which fdinfo shows as sdev:800001.
    const unsigned device = (major(s.st_dev) << 20) | minor(s.st_dev);
    for (const auto& watch : kernelWatches()) {
        if (watch.inode == s.st_ino && watch.device == device) return watch.wd;
    }
    return std::nullopt;
}

// Builds the bytes a read() from an inotify descriptor would return for one event, so that a test
// can feed process() events the kernel did not send.
std::vector<std::byte> rawRecord(int wd, std::uint32_t mask, const std::string& name) {
    // The name is padded to a multiple of 16 with at least one NUL left at its end: "d" takes (1 /
    // 16 + 1) * 16 = 16 bytes, a name of 16 characters takes 32. No name means no padding at all.
    const std::uint32_t padded = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() / 16 + 1) * 16);
    // The vector starts zeroed, which supplies the NULs behind the name.
    std::vector<std::byte> bytes(sizeof(inotify_event) + padded);
    // The cookie stays zero, so a moved-from record made here is tied to no moved-to record.
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    header.len = padded;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, name.data(), name.size());
    return bytes;
}

class InotifyEventStreamTest : public ::testing::Test {
protected:
    // The callback uses the queue, the mutex and the deliveries, so the stream goes while the
    // whole fixture is still there.
    void TearDown() override { stream.reset(); }

    // Creates the stream and starts it on its queue; arming is done when this returns. The stream
    // is kept even when start() gives false, so a test can try again. A failed ASSERT leaves only
    // this helper, not the calling test.
    void open(const std::string& root, const Clock& clock, bool expectStart = true) {
        auto created = InotifyEventStream::create(queue, clock, root, InotifyEventStream::defaultLatency,
                                                  [this](std::span<const FileSystemEvent> batch) {
                                                      ASSERT_TRUE(queue.isCurrent());
                                                      std::lock_guard lock(mutex);
                                                      // The span is only a view, so the events are copied
                                                      // out of it for the test thread to read later.
                                                      deliveries.emplace_back(batch.begin(), batch.end());
                                                      arrived.notify_all();
                                                  },
                                                  {inotify, diagnostics});
        ASSERT_TRUE(created.ok()) << created.error().message();
        stream = std::move(*created);
        // The listing callback is set in the same closure as start(), ahead of it, because start()
        // is what lists the folders.
        EXPECT_EQ(queue.sync([&] {
            if (onListed) stream->setOnListed(onListed);
            return stream->start();
        }),
                  expectStart);
    }
    // With the system clock the latency window ends by itself; only a test about the window needs
    // the manual one.
    void open(const std::string& root) { open(root, systemClock); }
    // Given to the stream before start() when set.
    FileSystemEventStream::ListedCallback onListed;

    // Serves as a mark: taken before a change and passed to awaitPath() as `from`, it keeps an
    // earlier report of the same path from passing for the new one.
    std::size_t deliveryCount() {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }

    // The first delivery at index `from` or later that names `path`.
    std::optional<FileSystemEvent> awaitPath(const std::string& path, std::size_t from = 0,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::optional<FileSystemEvent> found;
        std::unique_lock lock(mutex);
        // The condition is tested before the first wait, so a batch that has already arrived is
        // found at once. Each notification searches again from `from`, and a timeout leaves
        // `found` empty.
        arrived.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < deliveries.size(); ++i) {
                for (const auto& event : deliveries[i]) {
                    // The search goes on to the end of the batch, so if a path occurred twice in
                    // it the later event would be returned.
                    if (event.path == path) found = event;
                }
                if (found) return true;
            }
            return false;
        });
        return found;
    }

    // A folder that appeared is watched soon after it was reported, not at
    // once: the stream may still be working through the events that made it.
    bool appendUntilReported(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The mark comes before the write, or a report arriving between the two would be
            // missed. An append that gets no report within 50 ms is followed by another, for up to
            // 10 seconds.
            const auto seen = deliveryCount();
            append(path);
            if (awaitPath(path, seen, std::chrono::milliseconds(50))) return true;
        }
        return false;
    }

    // Flattens the batches in the order they came and keeps repeated paths, which the burst test
    // counts.
    std::vector<std::string> deliveredPaths() {
        std::lock_guard lock(mutex);
        std::vector<std::string> paths;
        for (const auto& batch : deliveries) {
            for (const auto& event : batch) paths.push_back(event.path);
        }
        return paths;
    }

    // Puts one path on each line, both for failure messages and for substring searches over
    // everything delivered.
    std::string joined(const std::vector<std::string>& paths) {
        std::ostringstream out;
        for (const auto& path : paths) out << path << "\n";
        return out.str();
    }

    test::ScratchDirectory scratch;
    SystemClock systemClock;
    // Stands still until a test advances it, which holds a latency window open for as long as the
    // test needs.
    test::ManualClock manualClock;
    // Watches still reach the kernel through this, except for paths a test has told it to refuse;
    // what it refuses can be allowed again later.
    test::RefusingInotifyCalls inotify;
    test::CapturingDiagnostics diagnostics;
    SerialQueue queue{"stream"};
    // Guards `deliveries`, which the queue's thread fills and the test thread reads.
    std::mutex mutex;
    std::condition_variable arrived;
    // One inner vector for each call of the callback, so batch boundaries stay visible to the
    // tests.
    std::vector<std::vector<FileSystemEvent>> deliveries;
    // Declared last, so it is destroyed before the members it was created with.
    std::unique_ptr<InotifyEventStream> stream;
};

TEST_F(InotifyEventStreamTest, AMissingRootIsFoundWhenItsWholePathAppearsAtOnce) {
    // Four levels are missing here, so at the start the nearest existing folder is the scratch
    // directory itself.
    const std::string root = scratch / "a/b/c/root";
    open(root);

    // mkdir -p outruns any watch the stream could add on the way down.
    fs::create_directories(root + "/2025/05");
    append(root + "/2025/05/log.jsonl");
    // The report names the topmost folder that appeared, not the root. The scan flag has to cover
    // everything below it, which came into being before it could be watched.
    const auto first = awaitPath(scratch / "a");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->mustScanSubdirectories);

    // The deepest folder, created before any watch existed, ends up watched.
    EXPECT_TRUE(appendUntilReported(root + "/2025/05/log.jsonl"));
}

#ifdef REDE_SEQUENCE_CHECKED
// The stream's state is its queue's: a call from another thread stops the
// process before it can race the queue.
TEST_F(InotifyEventStreamTest, ACallOffItsQueueAborts) {
    // The queue's thread is already running. This style runs the test afresh in a new process
    // instead of forking only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open(scratch / "root");
    // Called straight from the test thread, without queue.sync(), which is the misuse being
    // tested.
    EXPECT_DEATH(stream->process(rawRecord(-1, IN_Q_OVERFLOW, "")), "called off its sequence");
    EXPECT_DEATH(stream->takeListings(), "called off its sequence");
}
#endif

TEST_F(InotifyEventStreamTest, ARootRemovedAndCreatedAgainIsStillWatched) {
    const std::string root = scratch / "root";
    fs::create_directories(root + "/p");
    open(root);

    fs::remove_all(root);
    // Waiting for the removal first keeps it apart from the creation below, which must earn a
    // report of its own.
    ASSERT_TRUE(awaitPath(root));

    auto seen = deliveryCount();
    // The root and q appear almost together, so q may exist before the new root is watched and can
    // then be found only by listing the root.
    fs::create_directories(root + "/q");
    const auto created = awaitPath(root, seen);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->mustScanSubdirectories);

    EXPECT_TRUE(appendUntilReported(root + "/q/new.jsonl"));
}

TEST_F(InotifyEventStreamTest, AnAncestorMovedAwayTakesTheRootWithIt) {
    const std::string root = scratch / "anc/root";
    fs::create_directories(root);
    open(root);

    // An inotify watch belongs to the inode and moves along with the folder, so the stream has to
    // drop the watches below anc itself.
    fs::rename(scratch / "anc", scratch / "moved");
    ASSERT_TRUE(awaitPath(scratch / "anc"));

    // Still watched under the old name, this would come back as anc/root/stale.jsonl.
    append(scratch / "moved/root/stale.jsonl");
    const auto seen = deliveryCount();
    fs::create_directories(root);
    ASSERT_TRUE(awaitPath(scratch / "anc", seen));
    // The stale file was written earlier, so once the fresh one is reported an event for it would
    // have been delivered too. This makes the search below meaningful.
    ASSERT_TRUE(appendUntilReported(root + "/fresh.jsonl"));
    EXPECT_EQ(joined(deliveredPaths()).find("stale"), std::string::npos) << joined(deliveredPaths());
}

TEST_F(InotifyEventStreamTest, SiblingsOfTheRootAndOfItsAncestorsStaySilent) {
    const std::string parent = scratch / "parent";
    const std::string root = parent + "/root";
    fs::create_directories(parent + "/sibling");
    open(root);

    // While the root is missing, its parent is watched for it alone.
    fs::create_directories(parent + "/other");
    append(parent + "/note.txt");
    append(parent + "/sibling/log.jsonl");
    fs::create_directories(scratch / "elsewhere");
    fs::create_directories(root);
    ASSERT_TRUE(awaitPath(root));

    // Once it exists, the same holds around it.
    fs::rename(parent + "/other", parent + "/renamed");
    fs::remove(parent + "/note.txt");
    // Events of one inotify descriptor arrive in order, so the sentinel's report means that the
    // changes made before it have been dealt with.
    append(root + "/sentinel.jsonl");
    ASSERT_TRUE(awaitPath(root + "/sentinel.jsonl"));

    for (const auto& path : deliveredPaths()) {
        // The slash keeps a sibling whose name merely begins with "root" from passing as something
        // inside it.
        EXPECT_TRUE(path == parent + "/root" || path.starts_with(root + "/")) << path;
    }
}

// Shells, editors and session managers write beside the root's ancestors
// all the time; none of it may wake the stream's queue.
TEST_F(InotifyEventStreamTest, ChurnBesideTheRootsAncestorsWakesNothing) {
    const std::string grandparent = scratch / "home";
    const std::string parent = grandparent + "/tool";
    const struct {
        const char* name;
        bool rootExists;
        std::vector<std::string> busy; // the parent watches for the root while it is missing
    } cases[] = {
        {"root exists", true, {scratch.path(), grandparent, parent}},
        {"root missing", false, {scratch.path(), grandparent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = parent + (c.rootExists ? "/sessions" : "/pending");
        fs::create_directories(parent);
        if (c.rootExists) fs::create_directories(root);
        open(root);
        // The thread's id lets the test look at the scheduler's record of the queue's own thread.
        const pid_t thread = queue.sync([] { return ::gettid(); });
        // Arming must have settled before the counter is read, or its own last switch would be
        // taken for a wake-up.
        ASSERT_TRUE(test::eventually([&] { return test::isSleeping(thread); }));
        // A thread that wakes and goes back to sleep gives up the processor voluntarily and raises
        // this count. That shows even a wake-up that delivered nothing.
        const long switches = test::voluntarySwitches(thread);
        const auto batches = deliveryCount();

        // Each round creates, writes, renames, changes permissions and deletes, for files and
        // folders alike, so that a watch asking for too many kinds of event would show up.
        for (int i = 0; i < 20; ++i) {
            for (const auto& folder : c.busy) {
                const std::string file = folder + "/.history";
                append(file);
                fs::rename(file, folder + "/.history.bak");
                fs::create_directory(folder + "/.cache");
                append(folder + "/.cache/entry");
                fs::permissions(folder + "/.history.bak", fs::perms::owner_read | fs::perms::owner_write);
                fs::remove_all(folder + "/.cache");
                fs::remove(folder + "/.history.bak");
            }
        }
        // Asleep again means that any wake-up the churn caused has already been counted.
        ASSERT_TRUE(test::eventually([&] { return test::isSleeping(thread); }));
        EXPECT_EQ(test::voluntarySwitches(thread), switches);
        EXPECT_EQ(deliveryCount(), batches);

        // Still listening: the quiet above was not a dead stream.
        if (c.rootExists) {
            append(root + "/sentinel.jsonl");
            EXPECT_TRUE(awaitPath(root + "/sentinel.jsonl", batches));
        } else {
            fs::create_directories(root);
            EXPECT_TRUE(awaitPath(root, batches));
        }
        for (const auto& path : deliveredPaths()) EXPECT_TRUE(path.starts_with(root)) << path;
        // The stream goes before the tree does, so that the clean-up is not reported into the next
        // case.
        stream.reset();
        fs::remove_all(grandparent);
        deliveries.clear();
    }
}

TEST_F(InotifyEventStreamTest, ReportsFilesCreatedAppendedRenamedAndDeletedInNestedFolders) {
    const std::string root = scratch / "root";
    fs::create_directories(root + "/a/b");
    open(root);
    const std::string log = root + "/a/b/log.jsonl";

    append(log);
    ASSERT_TRUE(awaitPath(log));
    auto seen = deliveryCount();
    append(log);
    // The file exists by now, so this report can come only from a modification.
    ASSERT_TRUE(awaitPath(log, seen));

    seen = deliveryCount();
    // A rename has to be reported under both names, since a reader must drop the old file and pick
    // up the new one.
    fs::rename(log, root + "/a/b/renamed.jsonl");
    ASSERT_TRUE(awaitPath(log, seen));
    ASSERT_TRUE(awaitPath(root + "/a/b/renamed.jsonl", seen));

    seen = deliveryCount();
    fs::remove(root + "/a/b/renamed.jsonl");
    ASSERT_TRUE(awaitPath(root + "/a/b/renamed.jsonl", seen));

    // A folder moved inside the tree is reported under its new name afterwards.
    seen = deliveryCount();
    fs::rename(root + "/a", root + "/z");
    ASSERT_TRUE(awaitPath(root + "/z", seen));
    seen = deliveryCount();
    // b itself did not move, only its parent did. Its watch lives on, so the path the stream holds
    // for it must change along with a's.
    append(root + "/z/b/later.jsonl");
    ASSERT_TRUE(awaitPath(root + "/z/b/later.jsonl", seen));
    EXPECT_EQ(joined(deliveredPaths()).find(root + "/a/b/later"), std::string::npos);
}

// What arming listed spares the first scan a second listing of every folder,
// and each folder is told of as it is listed, on the stream's queue.
TEST_F(InotifyEventStreamTest, HandsOverWhatArmingListedOnce) {
    const std::string root = scratch / "root";
    fs::create_directories(root + "/a/b");
    append(root + "/top.jsonl");
    append(root + "/a/b/log.jsonl");
    std::map<std::string, std::size_t> told; // folder → entries
    onListed = [&](const std::string& folder, std::span<const DirectoryEntry> entries) {
        EXPECT_TRUE(queue.isCurrent());
        // emplace() gives false for a folder that is already in the map, so being told twice of
        // one folder fails here.
        EXPECT_TRUE(told.emplace(folder, entries.size()).second) << folder;
    };
    open(root);

    auto listed = queue.sync([&] { return stream->takeListings(); });
    std::vector<std::string> folders;
    for (const auto& [folder, entries] : listed) folders.push_back(folder);
    // Sorted because neither the order of the folders nor that of the entries in a folder is
    // fixed.
    std::sort(folders.begin(), folders.end());
    // Compared before listed[...] is used below, since that operator would add an empty entry for
    // a folder that is missing.
    EXPECT_EQ(folders, (std::vector<std::string>{root, root + "/a", root + "/a/b"}));
    auto names = [](const std::vector<DirectoryEntry>& entries) {
        std::vector<std::pair<std::string, FileType>> out;
        for (const auto& entry : entries) out.emplace_back(entry.name, entry.type);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(listed[root]), (std::vector<std::pair<std::string, FileType>>{{"a", FileType::directory},
                                                                                  {"top.jsonl", FileType::regular}}));
    EXPECT_EQ(names(listed[root + "/a/b"]),
              (std::vector<std::pair<std::string, FileType>>{{"log.jsonl", FileType::regular}}));
    // The root holds a and top.jsonl, which makes 2; a holds only b, and b only the log.
    // Subfolders count as entries, but their contents do not.
    EXPECT_EQ(told, (std::map<std::string, std::size_t>{{root, 2}, {root + "/a", 1}, {root + "/a/b", 1}}));
    // Taking the listings empties them, so a later scan cannot be served the same, by then
    // outdated, contents.
    EXPECT_TRUE(queue.sync([&] { return stream->takeListings(); }).empty());
}

TEST_F(InotifyEventStreamTest, ARootThatIsASymbolicLinkIsNotFollowed) {
    const std::string target = scratch / "target";
    const std::string root = scratch / "root";
    fs::create_directories(target);
    fs::create_directory_symlink(target, root);
    open(root);

    append(target + "/inside.jsonl");
    // Removing the link comes after the write into its target, so its report shows that the write
    // had its chance to be heard.
    fs::remove(root); // the link itself is on the root's path
    ASSERT_TRUE(awaitPath(root));
    EXPECT_EQ(joined(deliveredPaths()).find("inside"), std::string::npos) << joined(deliveredPaths());
}

TEST_F(InotifyEventStreamTest, ABurstSeenInOneReadIsDeliveredOnceWithEachPathOnce) {
    const std::string root = scratch / "root";
    fs::create_directories(root);
    open(root);
    const std::string log = root + "/log.jsonl";

    // The queue is held while the burst lands, so one read takes it all.
    std::promise<void> gate;
    std::promise<void> held;
    // The closure carries a shared_future because that can be copied, while a plain future can
    // only be moved.
    queue.async([opened = gate.get_future().share(), &held] {
        held.set_value();
        opened.wait();
    });
    // Without this wait the first appends could be read before the queue reaches the gate, and the
    // burst would be split.
    held.get_future().wait();
    for (int i = 0; i < 50; ++i) append(log);
    gate.set_value();
    ASSERT_TRUE(awaitPath(log));

    const auto seen = deliveryCount();
    append(root + "/sentinel.jsonl");
    ASSERT_TRUE(awaitPath(root + "/sentinel.jsonl", seen));
    const auto paths = deliveredPaths();
    // Counted over all batches: a repeat within one batch and a second batch for the same burst
    // would both fail.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), log), 1) << joined(paths);
}

TEST_F(InotifyEventStreamTest, EventsInsideTheWindowWaitForItsEnd) {
    const std::string root = scratch / "root";
    fs::create_directories(root);
    open(root, manualClock);

    append(root + "/first.jsonl");
    ASSERT_TRUE(awaitPath(root + "/first.jsonl")); // the leading edge does not wait
    ASSERT_EQ(deliveryCount(), 1u);

    append(root + "/second.jsonl");
    // Reads the waiting event now instead of whenever the queue would notice it, so the check
    // below does not pass merely because nothing was read yet.
    queue.sync([&] { stream->readPending(); });
    // Work posted before a sync has run when it returns, so a delivery posted by readPending()
    // would be counted below.
    queue.sync([] {});
    EXPECT_EQ(deliveryCount(), 1u); // the clock has not moved: the window is still open

    // Exactly one latency is enough to close the window. The search starts at index 1, after the
    // leading delivery.
    manualClock.advance(InotifyEventStream::defaultLatency);
    EXPECT_TRUE(awaitPath(root + "/second.jsonl", 1));
}

TEST_F(InotifyEventStreamTest, AnOverflowRewatchesEverythingAndAsksForAFullScan) {
    const std::string root = scratch / "root";
    fs::create_directories(root + "/d");
    open(root);
    // The made-up record needs the root's real watch descriptor, or the stream could not tell
    // which folder "d" is in.
    const auto rootWatch = kernelWatchOf(root);
    ASSERT_TRUE(rootWatch);

    // Make the stream lose track of d, as if its events had been dropped.
    queue.sync([&] { stream->process(rawRecord(*rootWatch, IN_MOVED_FROM | IN_ISDIR, "d")); });
    // d is still on disk, but its watch is gone from the kernel, so only a fresh listing can bring
    // it back.
    ASSERT_FALSE(kernelWatchOf(root + "/d"));

    const auto seen = deliveryCount();
    // The kernel reports an overflow with descriptor -1 and no name, since it concerns the whole
    // queue and no single folder.
    queue.sync([&] { stream->process(rawRecord(-1, IN_Q_OVERFLOW, "")); });
    const auto rescan = awaitPath(root, seen);
    ASSERT_TRUE(rescan);
    EXPECT_TRUE(rescan->mustScanSubdirectories);
    // Said as a warning, naming the root that is scanned again.
    ASSERT_EQ(diagnostics.warnings().size(), 1u);
    EXPECT_TRUE(diagnostics.anyWarningHas("overflowed"));
    EXPECT_TRUE(diagnostics.anyWarningHas(root));

    EXPECT_TRUE(kernelWatchOf(root + "/d"));
    const auto later = deliveryCount();
    append(root + "/d/log.jsonl");
    EXPECT_TRUE(awaitPath(root + "/d/log.jsonl", later));
}

TEST_F(InotifyEventStreamTest, AFolderThatCannotBeWatchedIsReportedUntilItCanBe) {
    const std::string root = scratch / "root";
    fs::create_directories(root + "/d");
    // ENOSPC is what inotify_add_watch() gives when the user's limit on watches is reached. It is
    // set before open(), because arming happens inside start().
    inotify.refuse(root + "/d", ENOSPC);
    // The start is still expected to succeed: a refused subfolder costs only its own events, while
    // a refused root makes start() fail.
    open(root);
    EXPECT_FALSE(kernelWatchOf(root + "/d"));
    // Nothing would report its changes: a scan must list it itself.
    EXPECT_FALSE(queue.sync([&] { return stream->takeListings(); }).contains(root + "/d"));
    const auto first = awaitPath(root + "/d");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->mustScanSubdirectories);
    const auto lines = diagnostics.warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(root + "/d"), std::string::npos);
    EXPECT_NE(lines[0].find("fs.inotify.max_user_watches"), std::string::npos);

    // Still reported while refused; watched once a retry succeeds.
    EXPECT_TRUE(awaitPath(root + "/d", deliveryCount()));
    inotify.allowAll();
    // The stream retries in its own time, so this wait is longer than the usual ten seconds.
    ASSERT_TRUE(test::eventually([&] { return kernelWatchOf(root + "/d").has_value(); }, std::chrono::seconds(20)));
    const auto later = deliveryCount();
    append(root + "/d/log.jsonl");
    EXPECT_TRUE(awaitPath(root + "/d/log.jsonl", later));
    // The repeated refusals were reported as events, but the warning was given only once.
    EXPECT_EQ(diagnostics.warnings().size(), 1u);
}

TEST_F(InotifyEventStreamTest, ARootThatCannotBeWatchedFailsToStartAndSaysWhy) {
    const std::string root = scratch / "root";
    fs::create_directories(root);
    inotify.refuse(root, EACCES);
    open(root, systemClock, false);
    const auto lines = diagnostics.warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(root), std::string::npos);
    // EACCES has nothing to do with the number of watches, so advice to raise that limit would
    // mislead.
    EXPECT_EQ(lines[0].find("max_user_watches"), std::string::npos);

    inotify.allowAll();
    // A failed start leaves the stream usable: the same object starts once the watch is allowed.
    EXPECT_TRUE(queue.sync([&] { return stream->start(); }));
    append(root + "/log.jsonl");
    EXPECT_TRUE(awaitPath(root + "/log.jsonl"));
}

TEST_F(InotifyEventStreamTest, CanBeDestroyedFromItsOwnCallback) {
    const std::string root = scratch / "root";
    fs::create_directories(root);
    std::promise<void> destroyed;
    // Created by hand because the callback of open() records batches, while this one has to
    // destroy the stream.
    auto created = InotifyEventStream::create(queue, systemClock, root, 0.05,
                                              [&](std::span<const FileSystemEvent>) {
                                                  stream.reset();
                                                  // A promise can be set only once, so a further
                                                  // callback after the destruction would throw here
                                                  // and not pass unnoticed.
                                                  destroyed.set_value();
                                              },
                                              {inotify, diagnostics});
    ASSERT_TRUE(created.ok());
    stream = std::move(*created);
    ASSERT_TRUE(queue.sync([&] { return stream->start(); }));
    append(root + "/a.jsonl");
    // Gives the stream more to handle around the moment it is destroyed.
    append(root + "/b.jsonl");
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Lets everything already posted run, so that work left over from the destroyed stream would
    // do its harm inside this test.
    queue.sync([] {});
    EXPECT_EQ(stream, nullptr);
}

TEST_F(InotifyEventStreamTest, ARelativeRootIsRefused) {
    const auto created =
        InotifyEventStream::create(queue, systemClock, "relative/root", 0.05, {}, {inotify, diagnostics});
    // The refusal comes from create() itself, so there is no stream to start and the empty
    // callback is not called.
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), std::errc::invalid_argument);
}

// Something on the root's path is swapped for another folder. The stream must
// report it, follow the new folder, and forget the old one: `stale` writes
// where only a watch left on the old folder would hear it.
struct Swap {
    // Also becomes the test's name in the suite, so it must be unique and consist of letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> folders;                       // made before the stream starts
    std::vector<std::pair<std::string, std::string>> links; // name, target
    // This, like the folders, the links and `reported`, is relative to the scratch directory.
    const char* root;
    std::function<int(const std::string& base)> act; // returns a descriptor it keeps open, or -1
    // The level of the path that was swapped, which can lie above the root. Its report must ask
    // for a scan of what is below.
    const char* reported;
    // Does nothing in the cases where the old folder was replaced by the rename and has no name
    // left to write under.
    std::function<void(const std::string& base, int held)> stale;
};

// GoogleTest finds this by its argument's namespace and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Swap& swap, std::ostream* out) { *out << swap.name; }

// The descriptor keeps the folder's inode alive after a rename has replaced it, so the kernel does
// not yet send the event for its deletion. The caller closes it; a failure gives -1.
int openFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

class InotifyEventStreamSwapTest : public InotifyEventStreamTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(InotifyEventStreamSwapTest, FollowsTheNewFolderAndForgetsTheOld) {
    const auto& swap = GetParam();
    const std::string base = scratch.path();
    for (const auto& folder : swap.folders) fs::create_directories(scratch / folder);
    // Targets are made absolute, so a link resolves the same wherever it lies.
    for (const auto& [name, target] : swap.links) fs::create_directory_symlink(scratch / target, scratch / name);
    const std::string root = scratch / swap.root;
    open(root);

    const int held = swap.act(base);
    const auto report = awaitPath(scratch / swap.reported);
    ASSERT_TRUE(report) << joined(deliveredPaths());
    EXPECT_TRUE(report->mustScanSubdirectories);

    // The stale write precedes the fresh one, so the report of the fresh file also shows that the
    // stale one went unheard.
    swap.stale(base, held);
    EXPECT_TRUE(appendUntilReported(root + "/fresh.jsonl"));
    EXPECT_EQ(joined(deliveredPaths()).find("stale"), std::string::npos) << joined(deliveredPaths());
    // Closed only after the checks, so the old folder stays alive throughout them.
    if (held >= 0) ::close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, InotifyEventStreamSwapTest,
    ::testing::Values(Swap{"RootReplacedByRename",
                           {"root", "other"},
                           {},
                           "root",
                           [](const std::string& base) {
                               // rename() replaces an existing folder in one step, but only if
                               // that folder is empty, as root is here.
                               fs::rename(base + "/other", base + "/root");
                               return -1;
                           },
                           "root",
                           [](const std::string&, int) {}},
                      // The old root is only unlinked while someone still has it open.
                      Swap{"RootReplacedByRenameWhileOpen",
                           {"root", "other"},
                           {},
                           "root",
                           [](const std::string& base) {
                               // Opened before the rename, since afterwards the name leads to the
                               // new folder.
                               const int held = openFolder(base + "/root");
                               fs::rename(base + "/other", base + "/root");
                               return held;
                           },
                           "root",
                           [](const std::string&, int) {}},
                      Swap{"AncestorMovedAwayAndAnotherMovedIntoItsName",
                           {"anc/root", "other/root"},
                           {},
                           "anc/root",
                           [](const std::string& base) {
                               fs::rename(base + "/anc", base + "/moved");
                               // The new folder already contains a root, so the root's path is
                               // whole again at once and no separate creation of it will be heard.
                               fs::rename(base + "/other", base + "/anc");
                               return -1;
                           },
                           "anc",
                           [](const std::string& base, int) { append(base + "/moved/root/stale.jsonl"); }},
                      Swap{"NearestFolderOfAMissingRootReplacedWhileOpen",
                           {"near", "other/root"},
                           {},
                           "near/root",
                           [](const std::string& base) {
                               // near exists and is empty, while the root inside it is missing.
                               // The folder that replaces it brings the root along.
                               const int held = openFolder(base + "/near");
                               fs::rename(base + "/other", base + "/near");
                               return held;
                           },
                           "near",
                           [](const std::string&, int) {}},
                      // What a link points to hears nothing when the link is swapped.
                      Swap{"LinkOnThePathRetargeted",
                           {"first/root", "second/root"},
                           {{"link", "first"}},
                           "link/root",
                           [](const std::string& base) {
                               fs::create_directory_symlink(base + "/second", base + "/next");
                               // Renaming a finished link over the old one swaps it in one step,
                               // with no moment at which the path is missing.
                               fs::rename(base + "/next", base + "/link");
                               return -1;
                           },
                           "link",
                           [](const std::string& base, int) { append(base + "/first/root/stale.jsonl"); }}),
    [](const ::testing::TestParamInfo<Swap>& swap) { return std::string(swap.param.name); });

// A folder on the root's path replaced by a rename while the stream arms:
// the old one, open elsewhere, is only unlinked and tells nothing of it.
// The stream must follow the new folder.
TEST_F(InotifyEventStreamTest, AFolderRenamedOntoTheRootsPathWhileArmingIsFollowed) {
    struct Case {
        const char* name;
        const char* asked; // the rename comes just before the stream asks to watch this…
        int time;          // …for the time-th time
        bool rootInside;   // the folder renamed onto "near" holds the root
    };
    const std::vector<Case> cases{
        {"a level settled once the next is watched", "near/root", 1, true},
        {"the lookout kept while the root is missing", "near", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, so what one leaves behind cannot disturb the next.
        const std::string base = scratch / c.name;
        fs::create_directories(base + "/near");
        fs::create_directories(base + (c.rootInside ? "/other/root" : "/other"));
        int asks = 0;
        int held = -1;
        inotify.beforeAsk = [&](const std::string& path) {
            // The count goes up only when the path matches, because || stops early. With time 2,
            // the first ask gives 1 and returns, the second makes the swap, and a third gives 3
            // and returns.
            if (path != base + "/" + c.asked || ++asks != c.time) return;
            held = openFolder(base + "/near");
            fs::rename(base + "/other", base + "/near");
        };
        open(base + "/near/root");
        // Still -1 if the stream did not ask for that path often enough. The swap would then not
        // have happened and the rest would prove nothing.
        ASSERT_GE(held, 0);
        // In this case the folder moved into place was empty, so the root must be created for the
        // stream to find it.
        if (!c.rootInside) fs::create_directory(base + "/near/root");
        EXPECT_TRUE(appendUntilReported(base + "/near/root/fresh.jsonl")) << joined(deliveredPaths());
        // The new folder is the one watched: its move is heard.
        fs::rename(base + "/near", base + "/gone");
        fs::create_directories(base + "/near/root");
        EXPECT_TRUE(appendUntilReported(base + "/near/root/fresher.jsonl")) << joined(deliveredPaths());
        stream.reset();
        // The hook refers to locals of this round, so it is cleared before they go out of scope,
        // after the stream that triggers it is gone.
        inotify.beforeAsk = nullptr;
        ::close(held);
    }
}

// Stands outside the fixture, whose own queue and stream would outlive the final counts.
TEST(InotifyEventStreamCensus, LeavesNoDescriptorsOrWatchesBehind) {
    test::ScratchDirectory scratch;
    fs::create_directories(scratch / "root/a/b");
    const auto descriptorsBefore = test::openDescriptorCount();
    {
        SystemClock clock;
        SystemInotifyCalls inotify;
        test::CapturingDiagnostics diagnostics;
        SerialQueue queue("census");
        std::atomic<int> batches{0};
        // One root is watched with its subfolders, while the other is missing and makes the stream
        // watch for its appearance.
        for (const char* root : {"root", "missing/root"}) {
            auto created = InotifyEventStream::create(queue, clock, scratch / root, 0.05,
                                                      [&](std::span<const FileSystemEvent>) { ++batches; },
                                                      {inotify, diagnostics});
            ASSERT_TRUE(created.ok());
            auto stream = std::move(*created);
            ASSERT_TRUE(queue.sync([&] { return stream->start(); }));
            // Shows that kernelWatches() does see this stream, so the empty result at the end
            // means something.
            EXPECT_FALSE(kernelWatches().empty());
            // A stop followed by a start must not leak either, and it leaves the stream running
            // when it is destroyed at the end of the round.
            queue.sync([&] {
                stream->stop();
                EXPECT_TRUE(stream->start());
            });
        }
    }
    // Checked after the scope has closed, when the streams and their queue are destroyed.
    EXPECT_TRUE(kernelWatches().empty());
    EXPECT_EQ(test::openDescriptorCount(), descriptorsBefore);
}

} // namespace
} // namespace rede
