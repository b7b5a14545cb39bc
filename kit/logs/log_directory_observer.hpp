#pragma once

#include "kit/logs/frozen_tasks.hpp"
#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/log_layout.hpp"
#include "kit/logs/log_read_batch.hpp"
#include "kit/logs/log_read_metrics.hpp"
#include "kit/logs/resolved_log_tasks.hpp"
#include "kit/logs/session_cursor_cache.hpp"
#include "kit/logs/targeted_rescan.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/model/source_health.hpp"
#include "kit/platform/cancellation_token.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/diagnostics.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/file_system_event.hpp"
#include "kit/platform/file_system_event_source.hpp"
#include "kit/platform/main_queue.hpp"
#include "kit/platform/mutex.hpp"
#include "kit/platform/offered_work.hpp"
#include "kit/platform/sequence_checker.hpp"
#include "kit/platform/serial_queue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rede {

class WorkerPool;

// Watches one agent's log folder (its root) and turns the session logs found
// there into that agent's task list and a health value, delivered on the
// main queue after every scan. It only reads below the root. Everything but
// the callbacks runs on the observer's own serial queue.
//
// When the root's path cannot be watched, the observer tries again with a
// back-off, and until then reads the root every `unwatchedPollInterval`
// seconds, as the stream does for folders below it that it cannot watch.
//
// An event reads only the logs it names (TargetedRescan) once a clean walk
// has found every log; the whole root is walked again for what events may
// have missed: the first scan, folders that appeared or lost events, logs
// that came or went, after any problem, and at the first event once
// `fullWalkInterval` seconds have passed since the last walk.
class LogDirectoryObserver : public std::enable_shared_from_this<LogDirectoryObserver> {
    struct Key {};

public:
    // The platform services; all must outlive the observer.
    struct Environment {
        const FileSystem& fileSystem;
        MainQueue& mainQueue;
        const Clock& clock;
        FileSystemEventSource& events;
        // Warned of: folders that cannot be watched, checkpoints that cannot be kept.
        Diagnostics& diagnostics;
        // Shared by the observers of one source tree: logs without a cursor
        // (a first scan, a warm start) are read there side by side. Null: all
        // reading stays on the observer's queue.
        WorkerPool* workers = nullptr;
    };

    using Cursor = LogFileCursor;
    using UpdateCallback = std::function<void(std::vector<RedeTask>, SourceHealth)>;
    using MetricsCallback = std::function<void(const LogReadMetrics&)>;

    static constexpr std::string_view queueLabel = "dod.evuv.orazava-rezezi";
    static constexpr double latency = 0.05;
    static constexpr double firstArmRetry = 1.0;
    static constexpr double longestArmRetry = 64.0;
    static constexpr double unwatchedPollInterval = 2.0;
    static constexpr double fullWalkInterval = 60.0;

    // Canonicalises the root; with a cache base, keeps parse checkpoints below
    // it. Watches and reads nothing yet.
    static std::shared_ptr<LogDirectoryObserver>
    create(std::string_view root, Agent agent, std::optional<std::string> cacheDirectory, Environment environment);
    LogDirectoryObserver(Key, std::string_view root, Agent agent, std::optional<std::string> cacheDirectory,
                         Environment environment);
    ~LogDirectoryObserver();
    LogDirectoryObserver(const LogDirectoryObserver&) = delete;
    LogDirectoryObserver& operator=(const LogDirectoryObserver&) = delete;

    // Set on the main thread before start(). Each delivery calls the
    // metrics callback, then the update callback, on the main queue.
    void setOnReadMetrics(MetricsCallback onReadMetrics) { onReadMetrics_ = std::move(onReadMetrics); }
    void setOnUpdate(UpdateCallback onUpdate) { onUpdate_ = std::move(onUpdate); }

    // Returns at once; the first scan follows on the observer's queue.
    void start();
    // Waits until the observer's queue has stopped it. A scan in progress ends
    // at its next file or read, and what it found is not delivered; the
    // checkpoints held back by the save throttle are written. Never call
    // this from the observer's queue.
    void stop();

    const std::string& root() const { return root_; }
    Agent agent() const { return agent_; }
    const SessionCursorCache* cache() const { return cache_ ? &*cache_ : nullptr; }

    // The root made absolute and free of links, as far as it exists; missing
    // trailing components are kept as given.
    static std::string canonicalRoot(std::string_view root, const FileSystem& fileSystem);
    // Which paths of a batch concern the root: itself, below it, or above it.
    static bool concernsRoot(std::string_view path, std::string_view root);

    // What the observer holds, counted on its queue: for checks and
    // measurements. Never call this from the observer's queue.
    struct Holdings {
        std::size_t logs = 0;    // cursors
        std::size_t resting = 0; // logs at rest, without a cursor
        std::size_t tasks = 0;   // in the cursors' parsers
        std::size_t frozen = 0;  // finished tasks frozen, hidden ones included
        std::size_t copies = 0;  // frozen tasks held as a copy
    };
    Holdings holdingsForTesting();

    // How many times stop() has begun, from any thread; a scan in progress
    // ends at its next file once this moves.
    std::uint64_t stopRequestsForTesting() const { return stopRequests_.load(std::memory_order_acquire); }

private:
    // What one walk of the root found: the logs the layout admits, in walk
    // order, and the folders and entries it could not examine, each with
    // the number of logs found before it.
    struct Walk {
        struct Problem {
            std::size_t before;
            SourceHealth health;
        };
        std::vector<std::string> logs;
        std::vector<Problem> problems;
    };

    // Logs handed to the pool while arming was still listing folders, each
    // under the folder whose listing found it and its place in the batch.
    struct EarlyReads {
        struct Log {
            std::string folder;
            std::size_t place = 0;
        };
        std::shared_ptr<LogReadBatch> batch;
        std::unordered_map<std::string, Log> logs;
    };

    void startOnQueue();
    void stopOnQueue();
    void arm();
    void pollUnwatched();
    void handleEvents(std::span<const FileSystemEvent> events);
    // `listed`: folders already listed since their watch was in place;
    // `early`: logs among them already being read.
    void rescan(FileSystemEventStream::Listings listed = {}, EarlyReads* early = nullptr);
    // Reads the logs a batch named, once their folders show nothing else
    // changed there; anything unexpected walks the whole root instead.
    void rescanLogs(const TargetedRescan::Plan& plan);
    bool fullWalkDue() const;
    std::optional<SourceHealth> rootProblem() const;
    // One log read on the queue: whether a stop ended it, and its problem.
    struct LogRead {
        bool interrupted = false;
        std::optional<SourceHealth> problem;
    };
    LogRead readLog(const std::string& path, const FileStatus* current = nullptr);
    std::optional<Walk> walk(FileSystemEventStream::Listings& listed) const;
    std::optional<SourceHealth> read(const Walk& walk, EarlyReads* early);
    // Reads the logs of a folder arming has just listed, if the walk would.
    void readListed(EarlyReads& early, const std::string& folder, std::span<const DirectoryEntry> entries);
    std::shared_ptr<LogReadBatch> newBatch();
    // The batch newBatch() made is no longer one stop() must cancel.
    void forgetBatch();
    // `pruning` receives the checkpoint prune the walk calls for, if any,
    // still running; it must finish while the walk lives.
    SourceHealth settle(const Walk& walk, SourceHealth health, OfferedWork& pruning);
    // Finishes `pending` before the delivery is posted. `judgeTracked`: the
    // health is clean so far, and the tracked logs may still make it error
    // (malformed lines) or off (a Cursor root without tasks); they are
    // looked at in the pass that gathers their tasks.
    void deliver(SourceHealth health, OfferedWork* pending = nullptr, bool judgeTracked = false);
    bool stopPending() const;
    // Arms the timer that writes the checkpoints the throttle held back.
    void scheduleDeferredSaves();
    void saveDeferred(bool all);
    // Reads on the worker pool the logs the walk found without a cursor: one
    // entry per log of the walk, absent for those left to this queue.
    // Nothing when a stop ended it.
    std::optional<std::vector<std::optional<LogReadBatch::Result>>> readNewLogs(const Walk& walk, EarlyReads* early);

    std::unique_ptr<SerialQueue> queue_; // first: outlives every member that uses it
    // The members below are the queue's unless they say otherwise; each way in asserts it.
    [[no_unique_address]] const SequenceChecker onQueue_;
    Environment environment_;
    std::string root_;
    Agent agent_;
    LogLayout layout_;
    MetricsCallback onReadMetrics_;
    UpdateCallback onUpdate_;
    LogReadMetrics metrics_;
    std::optional<SessionCursorCache> cache_;
    bool running_ = false;
    CancellationToken delivery_;
    void copyFrozenOfDroppedParsers();
    void restSettledLogs(Date now, const FrozenTasks::Expiry& expiry);

    LogFileReader::Files files_;
    FrozenTasks frozen_;
    ResolvedLogTasks resolved_;
    std::size_t lastGathered_ = 0;
    // Set when a cursor lost its parser since the last delivery.
    bool parsersDropped_ = false;
    // The logs of the last prune of the checkpoints, as a digest of their paths.
    std::optional<std::uint64_t> prunedFor_;
    std::atomic<std::uint64_t> stopRequests_{0};
    std::uint64_t stopsHandled_ = 0;
    Mutex batchLock_; // stop() cancels the batch a scan waits for
    std::shared_ptr<LogReadBatch> batch_ REDE_GUARDED_BY(batchLock_);
    CheckpointSaveThrottle saveThrottle_;
    LogFileReader reader_;
    TargetedRescan targeted_;
    // Set until a walk of the whole root meets no problem.
    bool fullWalkDue_ = true;
    double lastFullWalk_ = 0; // uptime
    std::unique_ptr<FileSystemEventStream> stream_;
    SerialQueue::Timer armRetry_;
    SerialQueue::Timer unwatchedPoll_;
    SerialQueue::Timer deferredSaves_;
    std::optional<double> deferredSavesAt_; // uptime
    double armRetryDelay_ = firstArmRetry;
    bool armFailed_ = false;
};

} // namespace rede
