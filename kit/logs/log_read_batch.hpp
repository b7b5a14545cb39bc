#pragma once

#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/log_read_metrics.hpp"
#include "kit/platform/mutex.hpp"
#include "kit/platform/worker_pool.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rede {

// Reads logs that have no cursor yet (an observer's first scan, a warm start,
// logs new to a rescan) side by side on a worker pool. Each log is read by
// one thread from its first byte or from a checkpoint that still fits it,
// exactly as the observer's own reader would; the cursors come back to the
// caller, which stays their only owner.
class LogReadBatch {
public:
    struct Result {
        std::string path;
        std::optional<LogFileCursor> cursor; // absent when the read left none
        LogReadMetrics metrics;
        std::optional<LogFileError> error;
        bool interrupted = false; // a stop ended the read early
    };

    // One log with a reader of its own: callable from any thread while the
    // file system and the cache are.
    // `listed` as for LogFileReader::readFile().
    static Result readAlone(Agent agent, const FileSystem& fileSystem, const SessionCursorCache* cache,
                            std::string path, const std::function<bool()>& stopRequested,
                            const FileStatus* listed = nullptr);

    // `stopRequested` is asked between reads, from the pool's threads.
    LogReadBatch(Agent agent, const FileSystem& fileSystem, const SessionCursorCache* cache,
                 std::function<bool()> stopRequested);
    // Cancels what has not started and waits for what has.
    ~LogReadBatch();
    LogReadBatch(const LogReadBatch&) = delete;
    LogReadBatch& operator=(const LogReadBatch&) = delete;

    // Reads every path on the pool, the largest first, and waits until all are
    // read or cancel() was called. Results are in the order of `paths`; after a
    // cancel some are missing (interrupted and without cursor). Once run()
    // returns, no thread of the pool touches the batch's file system or cache.
    std::vector<Result> run(WorkerPool& pool, std::vector<std::string> paths);

    // run() in steps, for logs found folder by folder: add() hands `paths`
    // to the pool at once and returns the place of the first among the
    // results, the others following it; wait() then returns as run() does.
    // Add and wait from one thread.
    std::size_t add(WorkerPool& pool, std::vector<std::string> paths);
    std::vector<Result> wait();

    // From any thread: logs not started yet are skipped, and run() returns
    // as soon as the ones being read have stopped.
    void cancel();

private:
    WorkerPool::Job readJob(std::size_t i, std::string path, std::optional<FileStatus> listed);

    struct State {
        Mutex lock;
        std::condition_variable changed;
        bool cancelled REDE_GUARDED_BY(lock) = false;
        std::size_t count REDE_GUARDED_BY(lock) = 0;
        std::size_t running REDE_GUARDED_BY(lock) = 0;
        std::size_t finished REDE_GUARDED_BY(lock) = 0;
        std::vector<Result> results REDE_GUARDED_BY(lock);
    };
    struct Ticket {
        std::shared_ptr<State> state;
        explicit Ticket(std::shared_ptr<State> state) : state(std::move(state)) {}
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
    };

    Agent agent_;
    const FileSystem& fileSystem_;
    const SessionCursorCache* cache_;
    std::function<bool()> stopRequested_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace rede
