#include "kit/logs/log_directory_observer.hpp"

#include "kit/logs/log_read_batch.hpp"
#include "kit/logs/logs_log.hpp"
#include "kit/logs/observed_task_window.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/stable_id_allocator.hpp"
#include "kit/platform/path.hpp"
#include "kit/platform/result.hpp"
#include "kit/platform/worker_pool.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

namespace rede {

namespace {

SourceHealth entryHealth(int errnoValue) {
    return isPermissionDenied(errnoValue) ? SourceHealth::permission : SourceHealth::error;
}

SourceHealth rootHealth(std::error_code error) {
    switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
        return SourceHealth::off;
    default:
        return entryHealth(error.value());
    }
}

// The same for the same paths in any order; 64 bits leave a collision,
// which would only keep a stale checkpoint a while, out of reach.
std::uint64_t setDigest(std::span<const std::string> paths) {
    std::uint64_t sum = paths.size();
    for (const auto& path : paths) {
        std::uint64_t x = std::hash<std::string>{}(path);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        sum += x;
    }
    return sum;
}

std::optional<SessionCursorCache> cacheFor(std::optional<std::string> base, const std::string& root, Agent agent,
                                           const FileSystem& fileSystem, Diagnostics& diagnostics) {
    if (!base) return std::nullopt;
    return std::optional<SessionCursorCache>(std::in_place, std::move(*base), root, agent, fileSystem, diagnostics);
}

} // namespace

std::shared_ptr<LogDirectoryObserver> LogDirectoryObserver::create(std::string_view root, Agent agent,
                                                                   std::optional<std::string> cacheDirectory,
                                                                   Environment environment) {
    return std::make_shared<LogDirectoryObserver>(Key{}, root, agent, std::move(cacheDirectory), environment);
}

LogDirectoryObserver::LogDirectoryObserver(Key, std::string_view root, Agent agent,
                                           std::optional<std::string> cacheDirectory, Environment environment)
    : queue_(std::make_unique<SerialQueue>(std::string(queueLabel))), onQueue_(queue_->sequence()),
      environment_(environment), root_(canonicalRoot(root, environment.fileSystem)), agent_(agent),
      layout_(agent, root_),
      cache_(cacheFor(std::move(cacheDirectory), root_, agent, environment.fileSystem, environment.diagnostics)),
      saveThrottle_(environment.clock),
      reader_(agent, environment.fileSystem, cache_ ? &*cache_ : nullptr, metrics_, [this] { return stopPending(); }),
      targeted_(layout_, environment.fileSystem) {
    reader_.throttleSaves(&saveThrottle_);
    // Made now, before any read: made by the worker whose log holds the first
    // task, it would keep every other worker waiting at its guard meanwhile.
    StableIDAllocator::shared();
}

LogDirectoryObserver::~LogDirectoryObserver() {
    // The stream goes before the queue it is registered with.
    stream_.reset();
}

std::string LogDirectoryObserver::canonicalRoot(std::string_view root, const FileSystem& fileSystem) {
    const std::string given = normalPath(root);
    std::string existing = given;
    std::vector<std::string> missing;
    while (existing != "/" && !fileSystem.status(existing)) {
        const auto slash = existing.rfind('/');
        if (slash == std::string::npos) return given;
        missing.emplace_back(existing.substr(slash + 1));
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    auto canonical = fileSystem.canonicalPath(existing);
    if (!canonical) return given;
    std::string out = std::move(*canonical);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = joinPath(out, *it);
    return out;
}

bool LogDirectoryObserver::concernsRoot(std::string_view path, std::string_view root) {
    if (path == "/" || path == root) return true;
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') return true;
    return root.size() > path.size() && root.starts_with(path) && root[path.size()] == '/';
}

void LogDirectoryObserver::start() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startOnQueue();
    });
}

void LogDirectoryObserver::stop() {
    stopRequests_.fetch_add(1, std::memory_order_acq_rel);
    {
        MutexLock guard(batchLock_);
        if (batch_) batch_->cancel();
    }
    queue_->sync([this] { stopOnQueue(); });
}

bool LogDirectoryObserver::stopPending() const {
    return stopRequests_.load(std::memory_order_acquire) != stopsHandled_;
}

void LogDirectoryObserver::startOnQueue() {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    if (running_) return;
    running_ = true;
    delivery_ = CancellationToken{};
    armRetryDelay_ = firstArmRetry;
    armFailed_ = false;
    arm();
}

// Watches the root and scans it. When the root's path cannot be watched,
// its logs are still read, now and every unwatchedPollInterval, while the
// watch is tried again.
void LogDirectoryObserver::arm() {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    if (!stream_) {
        auto stream = environment_.events.open(*queue_, root_, latency,
                                               [weak = weak_from_this()](std::span<const FileSystemEvent> events) {
                                                   if (auto self = weak.lock()) self->handleEvents(events);
                                               });
        if (stream)
            stream_ = std::move(*stream);
        else if (!armFailed_)
            environment_.diagnostics.warning(logsLog)
                << "cannot watch" << root_ << "(" + stream.error().message() + ")";
    }
    // While arming lists the tree, the pool reads the logs of each folder
    // whose watch is in place; the walk that follows takes their results.
    std::optional<EarlyReads> early;
    if (stream_ && environment_.workers && files_.empty() && reader_.restingCount() == 0) {
        early.emplace(EarlyReads{newBatch(), {}});
        stream_->setOnListed(
            [this, reads = &*early](const std::string& folder, std::span<const DirectoryEntry> entries) {
                readListed(*reads, folder, entries);
            });
    }
    const bool started = stream_ && stream_->start();
    if (stream_) stream_->setOnListed(nullptr);
    if (!started) {
        early.reset();
        forgetBatch();
        const bool polling = armFailed_;
        armFailed_ = true;
        armRetry_ = queue_->after(armRetryDelay_, [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->running_) self->arm();
        });
        armRetryDelay_ = std::min(armRetryDelay_ * 2, longestArmRetry);
        if (!polling) pollUnwatched();
        return;
    }
    armFailed_ = false;
    unwatchedPoll_.cancel();
    // The first scan walks what arming has just listed. A log read early
    // counts only if its folder's listing survived: one listed under a watch
    // that arming gave up may have changed unheard.
    auto listed = stream_->takeListings();
    if (early) std::erase_if(early->logs, [&](const auto& log) { return !listed.contains(log.second.folder); });
    rescan(std::move(listed), early ? &*early : nullptr);
    if (early) forgetBatch();
    LogFileReader::releaseThreadMemory();
}

void LogDirectoryObserver::pollUnwatched() {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    if (!running_ || !armFailed_) return;
    rescan();
    LogFileReader::releaseThreadMemory();
    unwatchedPoll_ = queue_->after(unwatchedPollInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pollUnwatched();
    });
}

void LogDirectoryObserver::readListed(EarlyReads& early, const std::string& folder,
                                      std::span<const DirectoryEntry> entries) {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    if (stopPending()) return;
    // Every folder from the root down must be one the walk enters.
    std::size_t depth = 0;
    if (folder != root_) {
        const std::string prefix = joinPath(root_, "");
        if (folder.size() <= prefix.size() || !folder.starts_with(prefix)) return;
        for (std::size_t from = prefix.size(); from <= folder.size();) {
            std::size_t end = folder.find('/', from);
            if (end == std::string::npos) end = folder.size();
            if (end == from || folder[from] == '.') return;
            if (!layout_.entersFolder(std::string_view(folder).substr(0, end), ++depth)) return;
            from = end + 1;
        }
    }
    std::vector<std::string> logs;
    for (const auto& entry : entries) {
        if (entry.type != FileType::regular || entry.name.empty() || entry.name.front() == '.') continue;
        std::string path = joinPath(folder, entry.name);
        if (layout_.readsFile(path, depth + 1)) logs.push_back(std::move(path));
    }
    if (logs.empty()) return;
    const std::size_t first = early.batch->add(*environment_.workers, logs);
    for (std::size_t k = 0; k < logs.size(); ++k) {
        // Told again, the folder was listed afresh after arming gave up its
        // watch: what was read under that watch may have changed unheard.
        early.logs.insert_or_assign(std::move(logs[k]), EarlyReads::Log{folder, first + k});
    }
}

// A batch that stop() can cancel.
std::shared_ptr<LogReadBatch> LogDirectoryObserver::newBatch() {
    auto batch =
        std::make_shared<LogReadBatch>(agent_, environment_.fileSystem, cache(), [this, handled = stopsHandled_] {
            return stopRequests_.load(std::memory_order_acquire) != handled;
        });
    {
        MutexLock guard(batchLock_);
        batch_ = batch;
    }
    if (stopPending()) batch->cancel();
    return batch;
}

void LogDirectoryObserver::forgetBatch() {
    MutexLock guard(batchLock_);
    batch_.reset();
}

void LogDirectoryObserver::stopOnQueue() {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    // Before the cursors go: they hold what the held-back checkpoints save.
    saveDeferred(true);
    saveThrottle_.clear();
    deferredSaves_.cancel();
    deferredSavesAt_.reset();
    stopsHandled_ = stopRequests_.load(std::memory_order_acquire);
    running_ = false;
    delivery_.cancel();
    armRetry_.cancel();
    unwatchedPoll_.cancel();
    stream_.reset();
    files_.clear();
    reader_.dropResting([](const std::string&) { return false; });
    resolved_.clear();
    frozen_.clear();
    parsersDropped_ = false;
    prunedFor_.reset();
    fullWalkDue_ = true;
}

void LogDirectoryObserver::handleEvents(std::span<const FileSystemEvent> events) {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    if (std::none_of(events.begin(), events.end(),
                     [this](const FileSystemEvent& event) { return concernsRoot(event.path, root_); })) {
        return;
    }
    std::optional<TargetedRescan::Plan> plan;
    if (running_ && !fullWalkDue()) plan = targeted_.plan(events, files_);
    if (plan) {
        rescanLogs(*plan);
    } else {
        rescan();
    }
    // A long line read now should not keep its room while the logs are quiet.
    LogFileReader::releaseThreadMemory();
}

bool LogDirectoryObserver::fullWalkDue() const {
    // Events can miss what no watch sees (a write through a hard link
    // elsewhere, a file changed by mapping it): a walk now and then finds it.
    return fullWalkDue_ || environment_.clock.uptime() - lastFullWalk_ >= fullWalkInterval;
}

void LogDirectoryObserver::rescan(FileSystemEventStream::Listings listed, EarlyReads* early) {
    REDE_ASSERT_ON_SEQUENCE(onQueue_);
    if (!running_ || stopPending()) return;
    lastFullWalk_ = environment_.clock.uptime();
    fullWalkDue_ = true;
    targeted_.forgetConfirmed();
    if (auto problem = rootProblem()) {
        deliver(*problem);
        return;
    }
    auto found = walk(listed);
    if (!found) return;
    const auto health = read(*found, early);
    if (!health) return;
    // A problem may clear without an event: the next batch walks again.
    fullWalkDue_ = *health != SourceHealth::ok;
    OfferedWork pruning;
    const SourceHealth settled = settle(*found, *health, pruning);
    deliver(settled, &pruning, settled == SourceHealth::ok);
}

void LogDirectoryObserver::rescanLogs(const TargetedRescan::Plan& plan) {
    if (!running_ || stopPending()) return;
    if (rootProblem()) {
        rescan();
        return;
    }
    for (const auto& folder : plan.folders) {
        // Taken before the listing, so that a change during it is not vouched for.
        const auto status = environment_.fileSystem.status(folder);
        if (status && targeted_.unchangedSinceConfirmed(folder, *status)) continue;
        const auto entries = environment_.fileSystem.list(folder);
        if (!entries || !targeted_.confirms(folder, *entries, plan, files_, reader_.resting())) {
            rescan();
            return;
        }
        if (status) targeted_.confirmed(folder, *status);
    }
    for (const auto& log : plan.logs) {
        if (stopPending()) return;
        const LogRead outcome = readLog(log.path, &log.status);
        if (outcome.interrupted) return;
        if (outcome.problem) {
            // Said as a walk says it, with every other log looked at too.
            rescan();
            return;
        }
    }
    deliver(SourceHealth::ok, nullptr, true);
}

LogDirectoryObserver::LogRead LogDirectoryObserver::readLog(const std::string& path, const FileStatus* current) {
    LogRead out;
    const auto known = files_.find(path);
    const SessionLogParser* before = known == files_.end() ? nullptr : known->second.parser.get();
    try {
        const auto outcome =
            current ? reader_.readFileWithStatus(path, files_, *current) : reader_.readFile(path, files_);
        out.interrupted = outcome == LogFileReader::Outcome::interrupted;
    } catch (const LogFileError& error) {
        out.problem = error.kind() == LogFileError::Kind::permission ? SourceHealth::permission : SourceHealth::error;
    }
    // A log read from its start again has a new parser.
    if (const auto now = files_.find(path); before && (now == files_.end() || now->second.parser.get() != before)) {
        parsersDropped_ = true;
    }
    return out;
}

// Why the root cannot be walked, if it cannot. Cursors and tasks found
// earlier stay and are delivered with that health.
std::optional<SourceHealth> LogDirectoryObserver::rootProblem() const {
    auto rootStatus = environment_.fileSystem.status(root_);
    if (!rootStatus) return rootHealth(rootStatus.error());
    if (rootStatus->type != FileType::directory) return SourceHealth::error;
    return std::nullopt;
}

// Walks the root depth first, entering and collecting what the layout
// admits; a folder that cannot be listed or an entry that cannot be examined
// is noted and the walk goes on. Nothing when a stop request ended it.
std::optional<LogDirectoryObserver::Walk> LogDirectoryObserver::walk(FileSystemEventStream::Listings& listed) const {
    const FileSystem& fs = environment_.fileSystem;
    auto list = [&](const std::string& path) -> Result<std::vector<DirectoryEntry>> {
        if (const auto found = listed.find(path); found != listed.end()) return std::move(found->second);
        return fs.list(path);
    };
    Walk out;
    auto top = list(root_);
    if (!top) {
        out.problems.push_back({0, SourceHealth::error});
        return out;
    }
    struct Pending {
        std::string path;
        std::size_t depth; // components below the root
        std::vector<DirectoryEntry> entries;
    };
    std::vector<Pending> stack;
    stack.push_back({root_, 0, std::move(*top)});
    while (!stack.empty()) {
        Pending dir = std::move(stack.back());
        stack.pop_back();
        for (auto& entry : dir.entries) {
            if (entry.name.empty() || entry.name.front() == '.') continue;
            if (stopPending()) return std::nullopt;
            std::string path = joinPath(dir.path, entry.name);
            FileType type = entry.type;
            if (type == FileType::unknown) {
                auto status = fs.status(path);
                if (!status) {
                    out.problems.push_back({out.logs.size(), entryHealth(status.error().value())});
                    continue;
                }
                type = status->type;
            }
            const std::size_t depth = dir.depth + 1;
            if (type == FileType::directory) {
                if (!layout_.entersFolder(path, depth)) continue;
                auto entries = list(path);
                if (!entries) {
                    out.problems.push_back({out.logs.size(), entryHealth(entries.error().value())});
                    continue;
                }
                stack.push_back({std::move(path), depth, std::move(*entries)});
            } else if (type == FileType::regular && layout_.readsFile(path, depth)) {
                out.logs.push_back(std::move(path));
            }
        }
    }
    return out;
}

// Brings every log's cursor up to date; a log that cannot be read is noted
// and the next one is read. The last problem, of the walk or of a read, in
// walk order, gives the health. Nothing when a stop request ended it.
std::optional<SourceHealth> LogDirectoryObserver::read(const Walk& walk, EarlyReads* early) {
    std::vector<std::optional<LogReadBatch::Result>> pooled;
    if (environment_.workers) {
        auto results = readNewLogs(walk, early);
        if (!results) return std::nullopt;
        pooled = std::move(*results);
    }
    SourceHealth health = SourceHealth::ok;
    auto problem = walk.problems.begin();
    for (std::size_t i = 0; i < walk.logs.size(); ++i) {
        for (; problem != walk.problems.end() && problem->before <= i; ++problem) health = problem->health;
        if (stopPending()) return std::nullopt;
        if (i < pooled.size() && pooled[i]) {
            // Read on the pool; what it found counts here, in walk order.
            LogReadBatch::Result& result = *pooled[i];
            metrics_.parsedBytes += result.metrics.parsedBytes;
            metrics_.validationBytes += result.metrics.validationBytes;
            metrics_.cacheHits += result.metrics.cacheHits;
            if (result.cursor) {
                // Its checkpoint is as new as the read: the log's next save waits its turn.
                if (result.cursor->saved) saveThrottle_.saved(walk.logs[i], result.cursor->savedBytes);
                const auto [entry, inserted] = files_.insert_or_assign(walk.logs[i], std::move(*result.cursor));
                if (!inserted) parsersDropped_ = true;
            }
            if (result.error) {
                health = result.error->kind() == LogFileError::Kind::permission ? SourceHealth::permission
                                                                                : SourceHealth::error;
            }
            continue;
        }
        const LogRead outcome = readLog(walk.logs[i]);
        if (outcome.problem) health = *outcome.problem;
        if (outcome.interrupted) return std::nullopt;
    }
    for (; problem != walk.problems.end(); ++problem) health = problem->health;
    if (stopPending()) return std::nullopt;
    return health;
}

// After a clean walk, forgets the logs it did not find.
SourceHealth LogDirectoryObserver::settle(const Walk& walk, SourceHealth health, OfferedWork& pruning) {
    if (health != SourceHealth::ok) {
        // Its reads may have saved checkpoints of logs the next clean walk misses.
        prunedFor_.reset();
        return health;
    }
    const std::unordered_set<std::string_view> seen(walk.logs.begin(), walk.logs.end());
    if (std::erase_if(files_, [&](const auto& entry) { return !seen.contains(entry.first); }) > 0) {
        parsersDropped_ = true;
    }
    reader_.dropResting([&](const std::string& log) { return seen.contains(log); });
    // Checkpoints are saved only for logs a walk found: after a prune for
    // the same logs, and only clean walks since, there is nothing to remove.
    // Every append rescans, and a prune hashes every path and lists the folder.
    if (const auto logs = setDigest(walk.logs); cache_ && logs != prunedFor_) {
        // It changes nothing delivered, so on a pool it runs beside the
        // delivery's own work; it still ends before the delivery is posted.
        auto prune = [cache = &*cache_, paths = std::span<const std::string>(walk.logs)] {
            cache->prune(std::unordered_set<std::string>(paths.begin(), paths.end()));
        };
        if (environment_.workers) {
            pruning = OfferedWork(*environment_.workers, std::move(prune));
        } else {
            prune();
        }
        prunedFor_ = logs;
    }
    return health;
}

std::optional<std::vector<std::optional<LogReadBatch::Result>>> LogDirectoryObserver::readNewLogs(const Walk& walk,
                                                                                                  EarlyReads* early) {
    std::vector<std::optional<LogReadBatch::Result>> results(walk.logs.size());
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < walk.logs.size(); ++i) {
        if (!files_.contains(walk.logs[i]) && !reader_.isResting(walk.logs[i])) fresh.push_back(i);
    }
    // One new log (a session begun after the first scan) is not worth a hand-over.
    if (!early && fresh.size() < 2) return results;

    // Those read early keep their place; the rest join them now.
    const std::shared_ptr<LogReadBatch> batch = early ? early->batch : newBatch();
    std::vector<std::size_t> places(fresh.size());
    std::vector<std::string> joining;
    std::vector<std::size_t> joiningAt;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        const std::string& log = walk.logs[fresh[k]];
        if (early) {
            if (const auto known = early->logs.find(log); known != early->logs.end()) {
                places[k] = known->second.place;
                continue;
            }
        }
        joining.push_back(log);
        joiningAt.push_back(k);
    }
    const std::size_t first = batch->add(*environment_.workers, std::move(joining));
    for (std::size_t j = 0; j < joiningAt.size(); ++j) places[joiningAt[j]] = first + j;
    auto read = batch->wait();
    forgetBatch();
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        if (read[places[k]].interrupted) return std::nullopt;
        results[fresh[k]] = std::move(read[places[k]]);
    }
    return results;
}

LogDirectoryObserver::Holdings LogDirectoryObserver::holdingsForTesting() {
    Holdings out;
    queue_->sync([&] {
        REDE_ASSERT_ON_SEQUENCE(onQueue_);
        out.logs = files_.size();
        for (const auto& [path, cursor] : files_) out.tasks += cursor.parser->tasks().size();
        out.resting = reader_.restingCount();
        out.frozen = frozen_.size();
        out.copies = frozen_.copies();
    });
    return out;
}

// Frozen tasks keep their parser alive; once a cursor has dropped it, they
// keep a copy of themselves instead of the parser's whole state.
void LogDirectoryObserver::copyFrozenOfDroppedParsers() {
    if (!parsersDropped_) return;
    parsersDropped_ = false;
    std::unordered_set<const SessionLogParser*> read;
    read.reserve(files_.size());
    for (const auto& [path, cursor] : files_) read.insert(cursor.parser.get());
    frozen_.detach(read);
}

// Logs whose every task finished before the window let go of their parsers:
// the window would show none of their tasks, and a user's logs of months stay
// on disk. A log that changes is read again, and so is one whose tasks the
// window may show again because the wall clock went back.
void LogDirectoryObserver::restSettledLogs(Date now, const FrozenTasks::Expiry& expiry) {
    const Date oldest{now.sinceReference - ObservedTaskWindow::finishedHorizonSeconds};
    if (expiry.clockWentBack) {
        // A log read on since it rested still hides what it hid then.
        auto woken = reader_.wake(oldest);
        const bool read = !woken.empty();
        for (const auto& [path, cursor] : files_) woken.insert(path);
        if (frozen_.wake(woken) > 0 || read) {
            queue_->async([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->rescan();
            });
        }
    }
    if (!expiry.ran) return;
    bool resolvedCleared = false;
    for (auto it = files_.begin(); it != files_.end();) {
        const auto settled = it->second.parser->settledBefore(oldest);
        if (!settled) {
            ++it;
            continue;
        }
        // Their parsers go now, not with the next delivery.
        if (!std::exchange(resolvedCleared, true)) resolved_.clear();
        frozen_.rest(*it->second.parser);
        reader_.rest(it->first, it->second, *settled);
        it = files_.erase(it);
    }
}

void LogDirectoryObserver::scheduleDeferredSaves() {
    const auto due = saveThrottle_.nextDue();
    if (!due || (deferredSavesAt_ && *deferredSavesAt_ <= *due)) return;
    deferredSaves_.cancel();
    deferredSavesAt_ = due;
    const double delay = std::max(0.0, *due - environment_.clock.uptime());
    deferredSaves_ = queue_->after(delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->deferredSavesAt_.reset();
        if (self->running_) self->saveDeferred(false);
    });
}

void LogDirectoryObserver::saveDeferred(bool all) {
    for (const auto& path : all ? saveThrottle_.takeAll() : saveThrottle_.takeDue()) reader_.saveDeferred(path, files_);
    if (!all) scheduleDeferredSaves();
}

void LogDirectoryObserver::deliver(SourceHealth health, OfferedWork* pending, bool judgeTracked) {
    scheduleDeferredSaves();
    copyFrozenOfDroppedParsers();
    const Date now = environment_.clock.now();
    const double uptime = environment_.clock.uptime();
    // Asked only when the frozen tasks are looked over, about once a minute.
    std::optional<std::unordered_set<FrozenTasks::LogKey>> tracked;
    const auto expiry = frozen_.expire(now, uptime, [&](FrozenTasks::LogKey log) {
        if (!tracked) {
            tracked.emplace();
            for (const auto& [path, cursor] : files_) tracked->insert(FrozenTasks::keyOf(path));
            for (const auto& [path, resting] : reader_.resting()) tracked->insert(FrozenTasks::keyOf(path));
        }
        return tracked->contains(log);
    });
    std::vector<const RedeTask*> all;
    all.reserve(lastGathered_);
    const auto gathered = resolved_.gather(files_, frozen_, uptime, all);
    lastGathered_ = all.size();
    // A resting log has tasks.
    const bool anyTask = reader_.restingCount() > 0 || gathered.tasks > 0;
    if (judgeTracked && gathered.malformed) {
        health = SourceHealth::error;
    } else if (judgeTracked && agent_ == Agent::cursor && !anyTask) {
        health = SourceHealth::off;
    }
    auto tasks = ObservedTaskWindow::applyCopying(all, now, environment_.workers);
    if (pending) pending->finish();
    environment_.mainQueue.post(
        [weak = weak_from_this(), token = delivery_, metrics = metrics_, tasks = std::move(tasks), health]() mutable {
            if (token.isCancelled()) return;
            auto self = weak.lock();
            if (!self) return;
            if (self->onReadMetrics_) self->onReadMetrics_(metrics);
            if (self->onUpdate_) self->onUpdate_(std::move(tasks), health);
        });
    // The delivery holds copies: letting go of a first scan's thousand
    // settled parsers need not delay it.
    restSettledLogs(now, expiry);
}

} // namespace rede
