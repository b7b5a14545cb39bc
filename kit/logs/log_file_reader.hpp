#pragma once

#include "kit/logs/checkpoint_save_throttle.hpp"
#include "kit/logs/json_line_buffer.hpp"
#include "kit/logs/line_window.hpp"
#include "kit/logs/log_read_metrics.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/file_system.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace rede {

class SessionLogParser;

// How far one session log has been read, and its parser.
struct LogFileCursor {
    // Device, inode and birth time: an inode number alone is handed to the
    // next file at once after a delete.
    FileIdentity identity;
    std::uint64_t offset = 0; // bytes handed to the line buffer
    Date modified;
    JSONLineBuffer buffer{JSONLineBuffer::observerMaximumLineBytes};
    std::shared_ptr<SessionLogParser> parser; // shared by every copy of the cursor
    // What the checkpoint saved or restored for this parser records of the
    // log: while no line completes and the log keeps that size and time, the
    // checkpoint on disk is the one a save would write.
    struct SavedCheckpoint {
        std::uint64_t offset = 0;
        std::uint64_t fileSize = 0;
        Date modified;
        friend bool operator==(const SavedCheckpoint&, const SavedCheckpoint&) = default;
    };
    std::optional<SavedCheckpoint> saved;
    std::uint64_t savedBytes = 0; // of that checkpoint, when known
    // SHA-256 of the last min(offset, tailBytes) bytes consumed. A log
    // truncated and written again longer keeps its inode and grows; only its
    // bytes tell that it is not the log the parser has seen.
    std::optional<crypto::Digest> tail;
    // A hash of the first tailBytes bytes, once more than that was consumed:
    // the checkpoint's fingerprint covers them too, and a tool that edits a
    // log in place at the same length and then appends keeps inode and tail.
    // It only tells an edit from none, in this process, so a fast hash does.
    std::optional<std::uint64_t> head;
    // Until a cursor restored from a checkpoint reads on, the checkpoint's
    // fingerprint stands in for `tail`: it covers those bytes too, and a warm
    // start need not hash them a second time for thousands of quiet logs.
    crypto::Digest restoredFingerprint{};
};

// A log that could not be read, sorted the way health is.
class LogFileError : public std::exception {
public:
    enum class Kind : std::uint8_t { permission, other };

    LogFileError(Kind kind, int errnoValue) : kind_(kind), errno_(errnoValue) {}
    // Sorted by isPermissionDenied (platform/result.hpp).
    static LogFileError fromErrno(int errnoValue);

    Kind kind() const { return kind_; }
    int errnoValue() const { return errno_; }
    const char* what() const noexcept override { return kind_ == Kind::permission ? "permission" : "other"; }

private:
    Kind kind_;
    int errno_;
};

// Tails session logs from their cursors: reads only bytes not consumed yet,
// starts over from byte 0 when a log was replaced, truncated or rewritten,
// and restores and saves parse checkpoints. Used on one observer's queue.
class LogFileReader {
public:
    using Files = std::unordered_map<std::string, LogFileCursor>;
    static constexpr std::size_t chunkBytes = 65'536;
    static constexpr std::size_t tailBytes = 4096;

    enum class Outcome : std::uint8_t { done, interrupted };

    // `cache` may be null; `stopRequested` is asked between reads.
    LogFileReader(Agent agent, const FileSystem& fileSystem, const SessionCursorCache* cache, LogReadMetrics& metrics,
                  std::function<bool()> stopRequested);

    // Brings the cursor of `path` in `files` up to date. Before reading on
    // from a cursor it checks that the bytes before the cursor's offset are
    // still the ones consumed there, and starts over from byte 0 when they are
    // not. Throws LogFileError when the log cannot be examined, opened or
    // read; the cursor keeps whatever was consumed before a failed read.
    // `interrupted` when a stop request ended the read early (no checkpoint
    // is saved then). `listed`, the entry's status as the caller found it,
    // spares looking it up again for a log without a cursor: only its type
    // counts there, and the open file tells the rest.
    Outcome readFile(const std::string& path, Files& files, const FileStatus* listed = nullptr);
    // The same for a log whose status (links not followed) the caller has
    // just taken, whether or not it has a cursor.
    Outcome readFileWithStatus(const std::string& path, Files& files, const FileStatus& current);

    // Spaces the checkpoint saves of each log (none when null): a save the
    // throttle holds back waits for saveDeferred().
    void throttleSaves(CheckpointSaveThrottle* throttle) { throttle_ = throttle; }
    // Writes the checkpoint a read of `path` left unsaved, if the log is
    // still exactly as that read left it; a later read saves it otherwise.
    void saveDeferred(const std::string& path, Files& files);

    // A log at rest: read to its end, and every task it gave finished before
    // the task window. Only what tells whether it changed is kept, not its
    // parser; once it changes it is read as a log without a cursor, from its
    // checkpoint or its first byte.
    struct RestingLog {
        FileIdentity identity;
        std::uint64_t size = 0;
        Date modified;
        Date lastFinish; // its latest task's finish
    };
    // Puts the log of `cursor`, read to its end, to rest; the caller drops the cursor.
    void rest(const std::string& path, const LogFileCursor& cursor, Date lastFinish);
    bool isResting(const std::string& path) const { return resting_.contains(path); }
    std::size_t restingCount() const { return resting_.size(); }
    using RestingLogs = std::unordered_map<std::string, RestingLog>;
    const RestingLogs& resting() const { return resting_; }
    // Lets go of the resting logs whose latest finish is at or after
    // `since`, so that they are read again; their paths.
    std::unordered_set<std::string> wake(Date since);
    // Forgets the resting logs `keep` says no to.
    void dropResting(const std::function<bool(const std::string&)>& keep);

    // Gives back the calling thread's reading memory that long lines grew:
    // its read window and its JSON parser's room.
    static void releaseThreadMemory();
    // The calling thread is about to read a log of `bytes` bytes: pages its
    // read window wrote well past what that can need go back to the system.
    // For threads that read logs largest first, as the pool's first scans
    // do; reading long and short logs in turn would fault the pages back in
    // each time.
    static void fitThreadMemory(std::uint64_t bytes);

private:
    Outcome read(const std::string& path, Files& files, const FileStatus& current);
    LogFileCursor freshCursor(const std::string& path, const FileStatus& status) const;
    bool restore(const std::string& path, const File& file, const FileStatus& status, Files& files);
    void saveCheckpoint(const std::string& path, const File& file, const FileStatus& status, LogFileCursor& cursor,
                        bool throttled);
    Outcome readOn(const File& file, std::uint64_t size, LogFileCursor& cursor);
    bool tailStillThere(const File& file, LogFileCursor& cursor);
    bool headStillThere(const File& file, LogFileCursor& cursor);
    void keepTail(std::span<const std::byte> consumed);

    Agent agent_;
    const FileSystem& fileSystem_;
    const SessionCursorCache* cache_;
    CheckpointSaveThrottle* throttle_ = nullptr;
    LogReadMetrics& metrics_;
    std::function<bool()> stopRequested_;
    // The last bytes consumed from the log being read, up to tailBytes.
    std::vector<std::byte> tail_;
    // Its first bytes, up to tailBytes, while a read passes through them.
    std::vector<std::byte> head_;
    RestingLogs resting_;
};

} // namespace rede
