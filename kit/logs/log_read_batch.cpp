#include "kit/logs/log_read_batch.hpp"

#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/worker_pool.hpp"

namespace rede {

LogReadBatch::Result LogReadBatch::readAlone(Agent agent, const FileSystem& fileSystem, const SessionCursorCache* cache,
                                             std::string path, const std::function<bool()>& stopRequested,
                                             const FileStatus* listed) {
    Result result;
    result.path = std::move(path);
    LogFileReader reader(agent, fileSystem, cache, result.metrics, stopRequested);
    LogFileReader::Files files;
    try {
        result.interrupted = reader.readFile(result.path, files, listed) == LogFileReader::Outcome::interrupted;
    } catch (const LogFileError& error) {
        result.error = error;
    }
    if (auto found = files.find(result.path); found != files.end()) result.cursor = std::move(found->second);
    // A first read leaves thousands of parsers, each with room to spare.
    if (result.cursor) result.cursor->parser->releaseIdleMemory();
    return result;
}

LogReadBatch::LogReadBatch(Agent agent, const FileSystem& fileSystem, const SessionCursorCache* cache,
                           std::function<bool()> stopRequested)
    : agent_(agent), fileSystem_(fileSystem), cache_(cache), stopRequested_(std::move(stopRequested)) {}

LogReadBatch::~LogReadBatch() {
    cancel();
    MutexLock guard(state_->lock);
    while (state_->running != 0) guard.wait(state_->changed);
}

std::vector<LogReadBatch::Result> LogReadBatch::run(WorkerPool& pool, std::vector<std::string> paths) {
    add(pool, std::move(paths));
    return wait();
}

std::size_t LogReadBatch::add(WorkerPool& pool, std::vector<std::string> paths) {
    // Sizes order the work, and the reader need not look again; a log
    // that cannot be examined is read anyway, so that its error is
    // reported as the reader reports it.
    std::vector<std::optional<FileStatus>> listed;
    listed.reserve(paths.size());
    for (const auto& path : paths) {
        auto status = fileSystem_.status(path);
        listed.push_back(status ? std::optional(*status) : std::nullopt);
    }
    std::size_t first = 0;
    {
        MutexLock guard(state_->lock);
        first = state_->count;
        state_->count += paths.size();
        for (const auto& path : paths) {
            Result& result = state_->results.emplace_back();
            result.path = path;
            result.interrupted = true; // until read
        }
    }
    std::vector<WorkerPool::Job> jobs;
    jobs.reserve(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k)
        jobs.push_back(readJob(first + k, std::move(paths[k]), std::move(listed[k])));
    pool.post(std::move(jobs));
    return first;
}

// The closure holds the state, not the batch: one skipped after a cancel may
// run after the batch is gone. Its ticket counts it finished when it is
// destroyed, run or not, so a pool that drops it unrun does not leave wait()
// waiting.
WorkerPool::Job LogReadBatch::readJob(std::size_t i, std::string path, std::optional<FileStatus> listed) {
    const std::uint64_t weight = listed ? listed->size : 0;
    auto read = [ticket = std::make_shared<Ticket>(state_), i, path = std::move(path), weight,
                 listed = std::move(listed), this] {
        State& state = *ticket->state;
        {
            MutexLock guard(state.lock);
            if (state.cancelled) return;
            ++state.running;
        }
        // Largest first: as the logs get shorter, so does the room reading needs.
        LogFileReader::fitThreadMemory(weight);
        Result result = readAlone(agent_, fileSystem_, cache_, path, stopRequested_, listed ? &*listed : nullptr);
        MutexLock guard(state.lock);
        state.results[i] = std::move(result);
        --state.running;
        // The batch may be waiting to go.
        if (state.cancelled && state.running == 0) state.changed.notify_all();
    };
    return {std::move(read), weight};
}

std::vector<LogReadBatch::Result> LogReadBatch::wait() {
    MutexLock guard(state_->lock);
    while (state_->finished != state_->count && !(state_->cancelled && state_->running == 0))
        guard.wait(state_->changed);
    // Closures still queued find the batch cancelled and touch nothing else.
    state_->cancelled = true;
    return std::move(state_->results);
}

LogReadBatch::Ticket::~Ticket() {
    MutexLock guard(state->lock);
    ++state->finished;
    // The waiter wakes once, not once per log: every wake-up takes the lock
    // the pool's threads need.
    if (state->finished == state->count || (state->cancelled && state->running == 0)) state->changed.notify_all();
}

void LogReadBatch::cancel() {
    MutexLock guard(state_->lock);
    state_->cancelled = true;
    state_->changed.notify_all();
}

} // namespace rede
