/*
 * Drives LogFileReader over real log files in scratch directories and checks what it leaves in the
 * caller's cursor map, the metrics and the checkpoint files. The usual shape is write, read,
 * change the log, read again: parsedBytes then tells whether the second read went on from the
 * cursor or began at byte 0, and comparing parser pointers tells whether the parser was replaced.
 * Position and parser state live in the map rather than in the reader, so a test can use a new
 * reader for each read, and an empty map with the same cache directory stands for a restart.
 * Failures, growth in mid-read and odd file identities come from file system wrappers around the
 * real files, and time from a manual clock.
 */
#include "kit/logs/log_file_reader.hpp"

#include "kit/logs/session_log_parser.hpp"
#include "kit/model/json_value.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fake_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

namespace rede {
namespace {

using test::FakeFileSystem;
using test::ScratchDirectory;
using test::writeAll;
using Op = FakeFileSystem::Operation;

// Keeps the parser's task order, so comparisons with it check the order of prompts as well as
// their text.
std::vector<std::string> titles(const LogFileCursor& cursor) {
    std::vector<std::string> out;
    for (const auto& t : cursor.parser->tasks()) out.push_back(t.title);
    return out;
}

// Sets a file's modification time without waiting for the clock to move.
void setModified(const std::string& path, std::int64_t seconds, long nanoseconds) {
    // UTIME_OMIT leaves the access time as it is, so only the second entry, the modification time,
    // takes effect.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    // A failed ASSERT_EQ returns from this helper only, so the calling test still runs on with the
    // old modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Passes everything through, and lets a test act when a read happens.
class HookedFileSystem final : public test::ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // Called before every File::read; an error code makes the read fail.
    std::function<std::error_code(std::uint64_t offset)> onRead;

    // Opens the file through the inner file system and wraps the result, so that its reads pass
    // the hook first. A failed open is handed on unchanged and never reaches the hook.
    Result<std::unique_ptr<File>> open(const std::string& p) const override {
        auto file = inner().open(p);
        if (!file) return file.error();
        return std::unique_ptr<File>(std::make_unique<Hooked>(std::move(*file), *this));
    }

private:
    struct Hooked final : File {
        // Keeps a reference to the file system, not a copy of the hook, so a change to onRead also
        // reaches files already open. An opened file must therefore not outlive the
        // HookedFileSystem.
        Hooked(std::unique_ptr<File> file, const HookedFileSystem& owner) : file(std::move(file)), owner(owner) {}
        Result<FileStatus> status() const override { return file->status(); }
        Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) const override {
            if (owner.onRead) {
                // A default error_code tests false and lets the read go on. Any other value is
                // returned in place of data, and the inner file is not touched.
                if (auto error = owner.onRead(offset)) return error;
            }
            return file->read(offset, into);
        }
        std::unique_ptr<File> file;
        const HookedFileSystem& owner;
    };
};

// A log, a file system that can be told to fail, and a reader with a null checkpoint cache, so
// what a second read knows comes from the cursor in files. The reader is built from fs and metrics
// and has to stay declared after them.
struct Fixture {
    ScratchDirectory scratch;
    FakeFileSystem fs;
    LogReadMetrics metrics;
    std::string log = scratch / "rollout-1.jsonl";
    LogFileReader::Files files;
    LogFileReader reader{Agent::codex, fs, nullptr, metrics, nullptr};

    // Looks the cursor up afresh at each call, and throws if no read has made one for the log.
    LogFileCursor& cursor() { return files.at(log); }
};

TEST(LogFileReader, TailsCompleteLinesAndSkipsUnchangedFiles) {
    Fixture f;
    writeAll(f.log, test::codexPrompt("One"));
    f.reader.readFile(f.log, f.files);
    EXPECT_EQ(titles(f.cursor()), std::vector<std::string>{"One"});
    EXPECT_EQ(f.cursor().parser->state().sessionID, "rollout-1");

    // The line is written in two pieces: 20 bytes without a newline, then the rest. The first
    // piece must yield no task and wait in the buffer, and the second must complete it without the
    // 20 bytes being read again.
    const std::string two = test::codexPrompt("Two", 5);
    writeAll(f.log, two.substr(0, 20), true);
    // Kept to show further down that an append continues with the same parser instead of building
    // a new one.
    const auto parser = f.cursor().parser;
    f.reader.readFile(f.log, f.files);
    EXPECT_EQ(titles(f.cursor()), std::vector<std::string>{"One"});
    EXPECT_EQ(f.cursor().buffer.uncommittedBytes, 20u);

    writeAll(f.log, two.substr(20), true);
    f.reader.readFile(f.log, f.files);
    EXPECT_EQ(titles(f.cursor()), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(f.cursor().parser, parser);
    // The total over three reads equals the file size, so the 20 waiting bytes were counted once,
    // although they took part in two reads.
    EXPECT_EQ(f.metrics.parsedBytes, std::filesystem::file_size(f.log));

    // The count is taken before a read that has nothing new to find. If it stays the same, the
    // reader decided from the file's status alone and did not open the log.
    const int opens = f.fs.calls(f.log, Op::open);
    f.reader.readFile(f.log, f.files);
    EXPECT_EQ(f.fs.calls(f.log, Op::open), opens);
}

TEST(LogFileReader, AQuietLogKeepsOnlyItsUnfinishedLine) {
    // Thousands of logs wait between appends: none may keep the room a long
    // line that spanned reads needed.
    Fixture f;
    const std::string longLine =
        "{\"type\":\"event_msg\",\"payload\":{\"type\":\"x\",\"text\":\"" + std::string(30'000, 'a') + "\"}}\n";
    // Three lines of 30 KB: one of them spans the reader's 64 KiB chunks.
    writeAll(f.log, test::codexPrompt("One") + longLine + longLine + longLine);
    f.reader.readFile(f.log, f.files);
    // The long lines are well-formed events of a type that makes no task, so they change neither
    // the titles nor the malformed count.
    EXPECT_EQ(titles(f.cursor()), std::vector<std::string>{"One"});
    EXPECT_EQ(f.cursor().parser->malformedLines(), 0);
    // A buffer that had held part of a 30 KB line and was merely cleared would keep its capacity.
    // This bound holds only if the room was given back.
    EXPECT_LT(f.cursor().buffer.pending.capacity(), 64u);

    // This time the log ends in a 9-byte unfinished line. Those bytes have to survive the release
    // of the large buffer, in a small one of their own.
    writeAll(f.log, longLine + longLine + longLine + "{\"partial", true);
    f.reader.readFile(f.log, f.files);
    EXPECT_EQ(f.cursor().buffer.pending, "{\"partial");
    EXPECT_LT(f.cursor().buffer.pending.capacity(), 64u);
}

// Each case changes a log that has been read to its end in a way that could pass for an append or
// for no change. Whatever gives it away, the outcome must be the same: a new parser, the new first
// title and the whole file parsed.
TEST(LogFileReader, StartsOverWhenTheLogIsNoLongerTheOneRead) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        bool birthless = false; // the log as a file system without birth times reports it
    };
    const std::vector<Case> cases{
        {"truncated", [](Fixture& f) { writeAll(f.log, test::codexPrompt("New")); }},
        {"replaced by rename",
         [](Fixture& f) {
             // The replacement is longer than the log, so its size alone would look like growth.
             // The rename puts another inode under the same path.
             writeAll(f.log + ".tmp",
                      test::codexPrompt("New") + test::codexPrompt("Newer") + test::codexPrompt("Newest"));
             std::filesystem::rename(f.log + ".tmp", f.log);
         }},
        {"rewritten in place to the same length",
         [](Fixture& f) {
             const auto size = std::filesystem::file_size(f.log);
             std::string content = test::codexPrompt("New") + test::codexPrompt("Tw0");
             // Forces the old length whatever the titles add up to, and the next line makes sure
             // the content still ends in a newline. With the size equal, the modification time set
             // below is what shows the change.
             content.resize(size, ' ');
             content.back() = '\n';
             writeAll(f.log, content);
             setModified(f.log, 1'800'000'000, 1);
         }},
        {"truncated and written again longer",
         [](Fixture& f) {
             writeAll(f.log, test::codexPrompt("New") + test::codexPrompt("Newer") + test::codexPrompt("Newest"));
         }},
        {"deleted and created again on the same inode, no birth time kept",
         [](Fixture& f) {
             // The identity is taken before the removal and put back on the new file, since a real
             // file system may or may not reuse the inode. With no birth time in it either, old
             // and new file have equal identities and the content has to tell them apart.
             auto status = f.fs.status(f.log);
             std::filesystem::remove(f.log);
             writeAll(f.log, test::codexPrompt("New") + test::codexPrompt("Newer") + test::codexPrompt("Newest"));
             f.fs.replaceIdentity(f.log, status->identity());
         },
         true},
        {"same inode, new birth time",
         [](Fixture& f) {
             writeAll(f.log, test::codexPrompt("New") + test::codexPrompt("Newer") + test::codexPrompt("Newest"));
             auto status = f.fs.status(f.log);
             FileIdentity identity = status->identity();
             // Moves the birth time on by one second, or sets it to second 1 where the file system
             // reports none, so it differs from the first read's in both cases. Device and inode
             // stay as they are.
             identity.birth = FileTimestamp{identity.birth ? identity.birth->seconds + 1 : 1, 0};
             f.fs.replaceIdentity(f.log, identity);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        writeAll(f.log, test::codexPrompt("One") + test::codexPrompt("Two"));
        setModified(f.log, 1'700'000'000, 0);
        // Has to happen before the first read, so that the cursor already remembers an identity
        // without a birth time.
        if (c.birthless) {
            const auto real = f.fs.status(f.log);
            f.fs.replaceIdentity(f.log, FileIdentity{real->device, real->inode, std::nullopt});
        }
        f.reader.readFile(f.log, f.files);
        const auto before = f.cursor().parser;
        const auto parsed = f.metrics.parsedBytes;

        c.change(f);
        f.reader.readFile(f.log, f.files);
        EXPECT_NE(f.cursor().parser, before);
        EXPECT_EQ(titles(f.cursor()).front(), "New");
        // The difference is the whole new file: nothing of it was skipped as already read.
        EXPECT_EQ(f.metrics.parsedBytes - parsed, std::filesystem::file_size(f.log));
    }
}

// A tool that rewrites a log in place at the same length (a redaction, an
// in-place sync) and then lets it grow keeps its inode and its last bytes;
// the first ones tell, as they do for a checkpoint. Both for a cursor read
// here from byte 0 and for one resumed from a checkpoint.
TEST(LogFileReader, StartsOverWhenTheLogsFirstBytesChangedBeforeItGrew) {
    std::string content = test::codexPrompt("One");
    // At three times tailBytes, the title in the first line lies far outside the last tailBytes
    // before the cursor's offset. A check of those last bytes alone would find them unchanged.
    for (int n = 2; content.size() < 3 * LogFileReader::tailBytes; ++n) content += test::codexPrompt("Filler", n);
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed from a checkpoint" : "read from byte 0");
        ScratchDirectory scratch;
        SystemFileSystem fs;
        test::CapturingDiagnostics diagnostics;
        SessionCursorCache cache(scratch / "cursors", scratch.path(), Agent::codex, fs, diagnostics);
        const std::string log = scratch / "rollout-5.jsonl";
        writeAll(log, content);
        LogReadMetrics metrics;
        LogFileReader::Files files;
        LogFileReader(Agent::codex, fs, &cache, metrics, nullptr).readFile(log, files);
        // Dropping the cursors makes the next read restore its cursor from the checkpoint. The
        // cacheHits assertion makes sure this round really tests a resumed cursor.
        if (resumed) {
            files.clear();
            LogFileReader(Agent::codex, fs, &cache, metrics, nullptr).readFile(log, files);
            ASSERT_EQ(metrics.cacheHits, 1);
        }
        const auto before = files.at(log).parser;

        std::string edited = content;
        // Both titles have three letters, so later bytes keep their positions and the log up to
        // the old offset differs only here.
        edited.replace(edited.find("One"), 3, "New");
        writeAll(log, edited);
        // Without this line the log would have its old size. Growth is what makes the rewrite look
        // like a plain append.
        writeAll(log, test::codexPrompt("Grown", 99), true);
        const auto parsed = metrics.parsedBytes;
        LogFileReader(Agent::codex, fs, &cache, metrics, nullptr).readFile(log, files);
        EXPECT_NE(files.at(log).parser, before);
        EXPECT_EQ(titles(files.at(log)).front(), "New");
        EXPECT_EQ(titles(files.at(log)).back(), "Grown");
        EXPECT_EQ(metrics.parsedBytes - parsed, std::filesystem::file_size(log));

        // Its checkpoint now holds the new text: a restart shows it too.
        LogReadMetrics restart;
        LogFileReader::Files again;
        LogFileReader(Agent::codex, fs, &cache, restart, nullptr).readFile(log, again);
        EXPECT_EQ(restart.cacheHits, 1);
        EXPECT_EQ(titles(again.at(log)).front(), "New");

        // Growth alone, after that, is still read on.
        writeAll(log, test::codexPrompt("More", 100), true);
        // The counterpart to the check above: after a fresh start the remembered first bytes are
        // those of the new text, so an append costs just the appended line and not another full
        // read.
        const auto onward = metrics.parsedBytes;
        LogFileReader(Agent::codex, fs, &cache, metrics, nullptr).readFile(log, files);
        EXPECT_EQ(metrics.parsedBytes - onward, test::codexPrompt("More", 100).size());
    }
}

// A cursor at offset 0 still has to be made, so that later growth has something to continue from,
// but with no bytes to fetch no read call is issued.
TEST(LogFileReader, EmptyLogGetsACursorAndIsNotRead) {
    Fixture f;
    writeAll(f.log, "");
    f.reader.readFile(f.log, f.files);
    EXPECT_EQ(f.cursor().offset, 0u);
    EXPECT_EQ(f.metrics.parsedBytes, 0u);
    EXPECT_EQ(f.fs.calls(f.log, Op::read), 0);
}

// The kind depends on the operation as well as on errno: EACCES counts as permission when status
// fails but as other when a read of the opened file fails. The original errno is kept in either
// case.
TEST(LogFileReader, SortsFailuresByErrno) {
    struct Case {
        Op operation;
        int error;
        LogFileError::Kind kind;
    };
    for (const auto& c : std::vector<Case>{{Op::status, EACCES, LogFileError::Kind::permission},
                                           {Op::status, ENOENT, LogFileError::Kind::other},
                                           {Op::open, EPERM, LogFileError::Kind::permission},
                                           {Op::open, EIO, LogFileError::Kind::other},
                                           {Op::read, EACCES, LogFileError::Kind::other}}) {
        Fixture f;
        writeAll(f.log, test::codexPrompt("One"));
        f.fs.fail(f.log, c.operation, c.error);
        try {
            f.reader.readFile(f.log, f.files);
            // Reached only if readFile returned normally. Without it a case that raises no error
            // would pass unnoticed.
            ADD_FAILURE() << "no error for errno " << c.error;
        } catch (const LogFileError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.errnoValue(), c.error);
        }
    }

    // The log was never written here, so the error comes from the real file system and not from an
    // injected one.
    Fixture gone;
    EXPECT_THROW(gone.reader.readFile(gone.log, gone.files), LogFileError);

    // A failing fileStatus is handled differently from the operations in the table: readFile
    // returns without throwing and leaves no cursor behind, so nothing half set up stays in the
    // map.
    Fixture quiet;
    writeAll(quiet.log, test::codexPrompt("One"));
    quiet.fs.fail(quiet.log, Op::fileStatus, EIO);
    EXPECT_NO_THROW(quiet.reader.readFile(quiet.log, quiet.files));
    EXPECT_FALSE(quiet.files.contains(quiet.log));
}

TEST(LogFileReader, ReadFailurePartWayKeepsWhatWasConsumed) {
    ScratchDirectory scratch;
    SystemFileSystem real;
    HookedFileSystem fs(real);
    LogReadMetrics metrics;
    LogFileReader reader(Agent::codex, fs, nullptr, metrics, nullptr);
    LogFileReader::Files files;
    const std::string log = scratch / "long.jsonl";
    std::string content;
    std::size_t written = 0;
    // Three chunks or more guarantee reads beyond the first one. The counter in each title makes a
    // lost, doubled or reordered task visible at the end.
    for (; content.size() < 3 * LogFileReader::chunkBytes; ++written) {
        content += test::codexPrompt("Task " + std::to_string(written)) + test::codexComplete();
    }
    writeAll(log, content);

    // The read at offset 0 succeeds and the next, at chunkBytes, fails, so exactly one chunk is
    // consumed before the error.
    fs.onRead = [](std::uint64_t offset) {
        return offset >= LogFileReader::chunkBytes ? std::make_error_code(std::errc::io_error) : std::error_code{};
    };
    EXPECT_THROW(reader.readFile(log, files), LogFileError);
    // The offset counts all bytes taken in, including those of a line the chunk boundary may have
    // cut. The cursor stays in the map although readFile threw.
    EXPECT_EQ(files.at(log).offset, LogFileReader::chunkBytes);
    const auto consumed = files.at(log).parser->tasks().size();
    EXPECT_GT(consumed, 0u);

    fs.onRead = nullptr;
    reader.readFile(log, files);
    const auto& tasks = files.at(log).parser->tasks();
    // The retry continues with the second chunk. All tasks are there once and in order, and the
    // byte total below equals the content, so the first chunk was neither parsed nor counted
    // twice.
    ASSERT_EQ(tasks.size(), written);
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].title, "Task " + std::to_string(i));
    EXPECT_EQ(metrics.parsedBytes, content.size());
}

TEST(LogFileReader, StopsAtTheSizeSeenAndSavesNothingWhileTheLogGrows) {
    ScratchDirectory scratch;
    SystemFileSystem real;
    HookedFileSystem fs(real);
    LogReadMetrics metrics;
    test::CapturingDiagnostics diagnostics;
    // The cache is given the real file system, so its own file access does not go through the
    // hook.
    SessionCursorCache cache(scratch / "cursors", scratch.path(), Agent::codex, real, diagnostics);
    LogFileReader reader(Agent::codex, fs, &cache, metrics, nullptr);
    LogFileReader::Files files;
    const std::string log = scratch / "growing.jsonl";
    const std::string first = test::codexPrompt("One");
    writeAll(log, first);

    bool grown = false;
    // Appends a second prompt just before the first read returns, when the reader has already
    // settled how far to go. The flag limits this to one append, so that the later readFile finds
    // a log that holds still.
    fs.onRead = [&](std::uint64_t) {
        if (!grown) writeAll(log, test::codexPrompt("Two"), true);
        grown = true;
        return std::error_code{};
    };
    reader.readFile(log, files);
    // The offset stops at the end of the first prompt, although the second was already in the file
    // when the bytes were fetched. As the log no longer matched what had been seen, no checkpoint
    // was written.
    EXPECT_EQ(files.at(log).offset, first.size());
    EXPECT_FALSE(std::filesystem::exists(cache.fileURL(log)));

    reader.readFile(log, files);
    EXPECT_EQ(titles(files.at(log)), (std::vector<std::string>{"One", "Two"}));
    EXPECT_TRUE(std::filesystem::exists(cache.fileURL(log)));
}

// A log read once by a reader with a checkpoint cache, which saved its checkpoint.
struct CheckpointedLog {
    // The initialiser of log uses scratch, and cache is built from scratch, fs and diagnostics, so
    // the order in which the members are declared matters. The local metrics are dropped because
    // tests count only their own later reads.
    CheckpointedLog(const std::string& name, const std::string& content) : log(scratch / name) {
        writeAll(log, content);
        LogReadMetrics metrics;
        LogFileReader(Agent::codex, fs, &cache, metrics, nullptr).readFile(log, files);
    }
    // The checkpoint the first read saved, with `edit` applied to its parser's state.
    SessionCursorCache::Checkpoint edited(const std::function<void(SessionLogState&)>& edit) {
        // Goes through the saved file rather than the cursor in memory, so value() throws if the
        // first read left no checkpoint that can be decoded.
        auto checkpoint = SessionCursorCache::decode(test::readAll(cache.fileURL(log))).value();
        SessionLogState state = checkpoint.parser->state();
        edit(state);
        // The state is edited as a copy and given to a new parser. Nothing is written here: the
        // caller encodes the result and puts it in place of the saved file.
        checkpoint.parser = std::make_shared<SessionLogParser>(std::move(state));
        return checkpoint;
    }
    // Reads the log with a fresh reader, as after a restart.
    LogFileReader::Files readAgain(LogReadMetrics& metrics) {
        LogFileReader::Files again;
        LogFileReader(Agent::codex, fs, &cache, metrics, nullptr).readFile(log, again);
        return again;
    }

    ScratchDirectory scratch;
    SystemFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    SessionCursorCache cache{scratch / "cursors", scratch.path(), Agent::codex, fs, diagnostics};
    std::string log;
    LogFileReader::Files files; // of that first read
};

TEST(LogFileReader, ResumesFromACheckpointAndReadsOnlyNewBytes) {
    ScratchDirectory scratch;
    SystemFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    SessionCursorCache cache(scratch / "cursors", scratch.path(), Agent::codex, fs, diagnostics);
    const std::string log = scratch / "rollout-9.jsonl";
    const std::string head = test::codexPrompt("One") + test::codexComplete(1) + test::codexPrompt("Two", 2);
    // The checkpoint can cover only complete lines, so it ends at head.size() and leaves the 9
    // bytes of the open line out.
    writeAll(log, head + "[\"partial");

    LogReadMetrics first;
    LogFileReader::Files firstFiles;
    LogFileReader(Agent::codex, fs, &cache, first, nullptr).readFile(log, firstFiles);
    EXPECT_GT(first.validationBytes, 0u);

    const std::string tail = "\"]\n" + test::codexPrompt("Three", 3);
    writeAll(log, tail, true);
    LogReadMetrics second;
    LogFileReader::Files secondFiles;
    LogFileReader(Agent::codex, fs, &cache, second, nullptr).readFile(log, secondFiles);
    EXPECT_EQ(second.cacheHits, 1);
    // The second read starts at the end of head, not at the old end of the file: the unfinished
    // line is read again together with the new bytes.
    EXPECT_EQ(second.parsedBytes, std::filesystem::file_size(log) - head.size());
    EXPECT_EQ(2 * head.size() + 2 * 4096 > second.validationBytes, true);

    LogReadMetrics full;
    LogFileReader::Files fullFiles;
    // A read without a cache gives the reference result, which resuming must match task for task.
    LogFileReader(Agent::codex, fs, nullptr, full, nullptr).readFile(log, fullFiles);
    EXPECT_EQ(secondFiles.at(log).parser->tasks(), fullFiles.at(log).parser->tasks());
    // The two pieces join to ["partial"], which is valid JSON but not an object, so it counts as
    // one malformed line. Had the pieces been parsed apart, the count would differ.
    EXPECT_EQ(secondFiles.at(log).parser->malformedLines(), 1);

    // A different file under the same name is read from its start.
    writeAll(log + ".new", head);
    std::filesystem::rename(log + ".new", log);
    LogReadMetrics third;
    LogFileReader::Files thirdFiles;
    LogFileReader(Agent::codex, fs, &cache, third, nullptr).readFile(log, thirdFiles);
    EXPECT_EQ(third.cacheHits, 0);
    EXPECT_EQ(third.parsedBytes, head.size());
}

// validationBytes counts only what checkpoint fingerprints read: on restore
// and on save, none without a cache, however often a log grows.
TEST(LogFileReader, ValidationBytesCountOnlyCheckpointFingerprints) {
    const std::string head = test::codexPrompt("One") + test::codexComplete(1);
    const std::string more = test::codexPrompt("Two", 2) + test::codexPrompt("Three", 3);
    {
        Fixture f;
        writeAll(f.log, head);
        f.reader.readFile(f.log, f.files);
        writeAll(f.log, more, true);
        f.reader.readFile(f.log, f.files);
        EXPECT_EQ(titles(f.cursor()).back(), "Three");
        EXPECT_EQ(f.metrics.validationBytes, 0u);
    }
    CheckpointedLog saved("rollout-6.jsonl", head);
    writeAll(saved.log, more, true);
    LogReadMetrics metrics;
    LogFileReader::Files files;
    LogFileReader(Agent::codex, saved.fs, &saved.cache, metrics, nullptr).readFile(saved.log, files);
    ASSERT_EQ(metrics.cacheHits, 1);
    const std::uint64_t total = std::filesystem::file_size(saved.log);
    // A fingerprint reads two windows of at most 4096 bytes. Restoring checks the head and saving
    // covers the whole log: with a head of 300 bytes and a total of 700 that makes 600 + 1400 =
    // 2000 bytes.
    EXPECT_EQ(metrics.validationBytes,
              2 * std::min<std::uint64_t>(head.size(), 4096) + 2 * std::min<std::uint64_t>(total, 4096));
}

// The checkpoint follows every read that found the log unchanged at its end,
// also one that added only part of a line: its size and modification time
// are the log's, so a later rewrite to that length is not trusted.
TEST(LogFileReader, APartialLineStillRenewsTheCheckpoint) {
    const std::string lines = test::codexPrompt("One") + test::codexComplete(1);
    CheckpointedLog saved("rollout-5.jsonl", lines);
    writeAll(saved.log, "{\"partial", true);
    setModified(saved.log, 1'800'000'000, 250'000'000);
    LogReadMetrics metrics;
    LogFileReader reader(Agent::codex, saved.fs, &saved.cache, metrics, nullptr);
    // Uses the cursors of the first read, so this is an ordinary append to a known log and not a
    // resume.
    reader.readFile(saved.log, saved.files);
    auto checkpoint = SessionCursorCache::decode(test::readAll(saved.cache.fileURL(saved.log)));
    ASSERT_TRUE(checkpoint);
    // Offset and size differ by the 9 bytes of the open line: the offset says where to resume, the
    // size what the log looked like.
    EXPECT_EQ(checkpoint->offset, lines.size());
    EXPECT_EQ(checkpoint->fileSize, std::filesystem::file_size(saved.log));
    // 250,000,000 ns is a quarter of a second, which a double holds exactly at this magnitude, so
    // comparing for equality works.
    EXPECT_EQ(checkpoint->modified, Date::fromUnix(1'800'000'000.25));

    // A restart reads the unfinished line again, and the checkpoint still says all there is to say.
    // A save replaces the file, and so its inode.
    const auto inode = [&] {
        struct stat st {};
        ::stat(saved.cache.fileURL(saved.log).c_str(), &st);
        return st.st_ino;
    };
    // Comparing inodes shows whether the warm read saved again. It must not, since the checkpoint
    // already describes this log.
    const auto before = inode();
    LogReadMetrics warm;
    LogFileReader::Files restored;
    LogFileReader(Agent::codex, saved.fs, &saved.cache, warm, nullptr).readFile(saved.log, restored);
    EXPECT_EQ(warm.cacheHits, 1);
    EXPECT_EQ(inode(), before);

    // Written again to the same length: the checkpoint no longer fits.
    writeAll(saved.log, lines + "{\"altered");
    setModified(saved.log, 1'800'000'100, 0);
    LogReadMetrics restart;
    LogFileReader::Files files;
    LogFileReader(Agent::codex, saved.fs, &saved.cache, restart, nullptr).readFile(saved.log, files);
    EXPECT_EQ(restart.cacheHits, 0);
    EXPECT_EQ(restart.parsedBytes, std::filesystem::file_size(saved.log));
}

// A save the throttle holds back is written later only for the log as the
// read that held it back left it; a restart from it reads on from there.
TEST(LogFileReader, AHeldBackCheckpointIsWrittenOnlyWhileTheLogIsAsRead) {
    ScratchDirectory scratch;
    FakeFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    SessionCursorCache cache(scratch / "cursors", scratch.path(), Agent::codex, fs, diagnostics);
    test::ManualClock clock;
    CheckpointSaveThrottle throttle(clock, 10);
    LogReadMetrics metrics;
    LogFileReader reader(Agent::codex, fs, &cache, metrics, nullptr);
    reader.throttleSaves(&throttle);
    const std::string log = scratch / "rollout-7.jsonl";
    LogFileReader::Files files;
    // Counts atomic writes to the checkpoint's path as seen by the fake file system, which is why
    // the cache is built on fs as well.
    const auto saves = [&] { return fs.calls(cache.fileURL(log), Op::writeAtomically); };
    const auto savedOffset = [&] { return SessionCursorCache::decode(test::readAll(cache.fileURL(log)))->offset; };
    // Hands each path whose wait is over to saveDeferred, which may still decline to write. It
    // needs the same map the reads used, as the state to save is in its cursors.
    const auto flush = [&] {
        for (const auto& path : throttle.takeDue()) reader.saveDeferred(path, files);
    };

    std::string content = test::codexPrompt("One");
    writeAll(log, content);
    reader.readFile(log, files);
    EXPECT_EQ(saves(), 1);

    const std::string two = test::codexPrompt("Two", 1) + "{\"partial";
    writeAll(log, two, true);
    content += two;
    reader.readFile(log, files);
    // No time has passed since the first save, so this one is held back. The flush after 10 on the
    // clock writes it without reading the log again.
    EXPECT_EQ(saves(), 1);
    clock.advance(10);
    flush();
    EXPECT_EQ(saves(), 2);
    // Also a deferred save stops at the last complete line, 9 bytes before the end of the log.
    EXPECT_EQ(savedOffset(), content.size() - std::string_view("{\"partial").size());

    // Grown since the read that held the save back: that state no longer
    // describes the log, and the read that follows saves it once due.
    writeAll(log, "\"]\n", true);
    content += "\"]\n";
    // Held back again, as the last save was at this same clock time. The append that follows makes
    // the held state out of date before it falls due.
    reader.readFile(log, files);
    writeAll(log, test::codexPrompt("Three", 2), true);
    content += test::codexPrompt("Three", 2);
    clock.advance(10);
    flush();
    // The path was due, but the log had grown, so the flush wrote nothing. The next read takes in
    // the new line and saves at once, because the wait is over.
    EXPECT_EQ(saves(), 2);
    reader.readFile(log, files);
    EXPECT_EQ(saves(), 3);
    EXPECT_EQ(savedOffset(), content.size());

    LogReadMetrics restart;
    LogFileReader::Files again;
    LogFileReader(Agent::codex, fs, &cache, restart, nullptr).readFile(log, again);
    EXPECT_EQ(restart.cacheHits, 1);
    // The last save covered the log to its end, so a restart has nothing left to parse.
    EXPECT_EQ(restart.parsedBytes, 0u);
    EXPECT_EQ(titles(again.at(log)), titles(files.at(log)));
}

// A restored cursor has only the checkpoint's fingerprint to tell its log
// from one written again; growth after the restore is checked against it.
TEST(LogFileReader, ARestoredCursorTellsAnAppendFromALogWrittenAgain) {
    struct Case {
        const char* name;
        bool rewrite;
    };
    for (const Case c : {Case{"appended", false}, Case{"truncated and written again longer", true}}) {
        SCOPED_TRACE(c.name);
        CheckpointedLog saved("rollout-7.jsonl",
                              test::codexPrompt("One") + test::codexComplete(1) + test::codexPrompt("Two", 2));
        const std::string& log = saved.log;
        LogReadMetrics metrics;
        LogFileReader::Files files;
        LogFileReader reader(Agent::codex, saved.fs, &saved.cache, metrics, nullptr);
        // The log has not changed since its checkpoint, so this read only restores the cursor. The
        // change comes afterwards and meets a cursor that has parsed nothing itself.
        reader.readFile(log, files);
        ASSERT_EQ(metrics.cacheHits, 1);
        const auto restored = files.at(log).parser;

        const std::string more = test::codexPrompt("Three", 3);
        if (c.rewrite) {
            writeAll(log, test::codexPrompt("New") + test::codexPrompt("Newer", 2) + more);
        } else {
            writeAll(log, more, true);
        }
        const auto parsed = metrics.parsedBytes;
        reader.readFile(log, files);
        const auto& cursor = files.at(log);
        // Compares two truth values: the parser must survive an append and must be replaced after
        // a rewrite.
        EXPECT_EQ(cursor.parser == restored, !c.rewrite);
        EXPECT_EQ(titles(cursor).front(), c.rewrite ? "New" : "One");
        EXPECT_EQ(titles(cursor).back(), "Three");
        EXPECT_EQ(metrics.parsedBytes - parsed, c.rewrite ? std::filesystem::file_size(log) : more.size());
    }
}

// A checkpoint whose task the phone could not take, or holding a date no log
// gives, is not resumed: the log is read again from its start, as for any
// damaged checkpoint.
TEST(LogFileReader, StartsOverRatherThanResumeATaskThatCannotBeSent) {
    const std::string lines = test::codexPrompt("One") + test::codexComplete(1) + test::codexPrompt("Two", 2);
    const std::vector<std::pair<const char*, std::function<void(SessionLogState&)>>> damages{
        {"a task updated at 2^64 s",
         [](SessionLogState& state) { state.tasks.at(0).updatedAt = Date::fromUnix(0x1p64); }},
        {"a reply in the year 10000",
         [](SessionLogState& state) { state.replyAt = Date::fromUnix(253'402'300'800.0 + 86'400); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        CheckpointedLog saved("rollout-8.jsonl", lines);
        const auto checkpoint = saved.edited(damage);
        // The damaged state is encoded like any other checkpoint, so the file is well formed and
        // the dates in it are what must lead to its refusal.
        writeAll(saved.cache.fileURL(saved.log), SessionCursorCache::encode(checkpoint));

        LogReadMetrics second;
        const auto secondFiles = saved.readAgain(second);
        EXPECT_EQ(second.cacheHits, 0);
        EXPECT_EQ(second.parsedBytes, lines.size());
        EXPECT_EQ(secondFiles.at(saved.log).parser->state(), saved.files.at(saved.log).parser->state());
    }
}

// A checkpoint saved by a build with other parse rules holds what those rules
// made of the log; resuming it would keep their tasks and ids. Such a
// checkpoint, and one from before the rules were numbered, is read again.
TEST(LogFileReader, ReadsAgainFromTheStartWhatOtherParseRulesCheckpointed) {
    const std::string lines = test::codexPrompt("One") + test::codexComplete(1) + test::codexPrompt("Two", 2);
    // Builds a checkpoint whose body lacks the rules key: it decodes the body, cuts the key out
    // and wraps the rest again with a fresh digest. With the old digest the file would be refused
    // as damaged, and the test would not reach the missing key.
    auto withoutRules = [](const SessionCursorCache::Checkpoint& k) {
        const auto envelope = JSONValue::parseObject(SessionCursorCache::encode(k));
        const auto decoded = crypto::base64Decode(*envelope.at("body").stringValue());
        std::string body(decoded->begin(), decoded->end());
        // The trailing comma belongs to the cut, or the body would no longer be valid JSON. For
        // rules 7 the text removed is "rules":7, including its quotes.
        const std::string key = "\"rules\":" + std::to_string(k.rules) + ",";
        const auto at = body.find(key);
        EXPECT_NE(at, std::string::npos);
        body.erase(at, key.size());
        // Base64 text contains no character that JSON has to escape, so the envelope can be put
        // together by hand.
        return "{\"body\":\"" + crypto::base64Encode(crypto::bytesOf(body)) + "\",\"digest\":\"" +
               crypto::base64Encode(crypto::sha256(body)) + "\"}";
    };
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "older rules" : "no rules key");
        CheckpointedLog saved("rollout-7.jsonl", lines);
        // What older rules made of the same lines.
        auto checkpoint = saved.edited([](SessionLogState& state) {
            // Failing here leaves only the lambda, but it keeps the two lines below from indexing
            // a task that does not exist.
            ASSERT_EQ(state.tasks.size(), 2u);
            state.tasks[0].status = "unknown";
            state.tasks[0].title = "[Request interrupted by user for tool use]";
        });
        checkpoint.rules = parseRulesRevision - 1;
        writeAll(saved.cache.fileURL(saved.log),
                 keyed ? SessionCursorCache::encode(checkpoint) : withoutRules(checkpoint));

        LogReadMetrics second;
        const auto secondFiles = saved.readAgain(second);
        EXPECT_EQ(second.cacheHits, 0);
        EXPECT_EQ(second.parsedBytes, lines.size());
        // The altered title and status are gone, so the tasks come from the log and nothing was
        // taken over from the checkpoint.
        EXPECT_EQ(secondFiles.at(saved.log).parser->tasks(), saved.files.at(saved.log).parser->tasks());

        // The checkpoint saved by that read carries the current rules and is resumed.
        LogReadMetrics third;
        saved.readAgain(third);
        EXPECT_EQ(third.cacheHits, 1);
        EXPECT_EQ(third.parsedBytes, 0u);
    }
}

TEST(LogFileReader, AStopRequestEndsTheReadBetweenChunks) {
    ScratchDirectory scratch;
    SystemFileSystem fs;
    test::CapturingDiagnostics diagnostics;
    SessionCursorCache cache(scratch / "cursors", scratch.path(), Agent::codex, fs, diagnostics);
    LogReadMetrics metrics;
    int asked = 0;
    // The first question is answered no and the second yes, so the reader gets through one chunk.
    // The content fills at least two, which leaves work undone when the stop comes.
    LogFileReader reader(Agent::codex, fs, &cache, metrics, [&] { return ++asked > 1; });
    LogFileReader::Files files;
    const std::string log = scratch / "big.jsonl";
    std::string content;
    while (content.size() < 2 * LogFileReader::chunkBytes) content += test::codexPrompt("Task");
    writeAll(log, content);

    // A stop is reported as an outcome, not thrown. The cursor keeps its place after the first
    // chunk, and no checkpoint is written for a log read only in part.
    EXPECT_EQ(reader.readFile(log, files), LogFileReader::Outcome::interrupted);
    EXPECT_EQ(files.at(log).offset, LogFileReader::chunkBytes);
    EXPECT_FALSE(std::filesystem::exists(cache.fileURL(log)));
}

} // namespace
} // namespace rede
