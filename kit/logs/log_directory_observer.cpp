#include "kit/logs/log_directory_observer.hpp"

#include "kit/logs/observed_task_window.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/file_system_event_stream.hpp"
#include "kit/platform/serial_queue.hpp"

#include <cerrno>
#include <filesystem>
#include <unordered_set>

namespace rede {

namespace {

std::string standardised(std::string_view root) {
    std::string out = std::filesystem::path(root).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

SourceHealth rootHealth(std::error_code error) {
    switch (error.value()) {
    case ENOENT:
    case ENOTDIR: return SourceHealth::off;
    case EACCES:
    case EPERM: return SourceHealth::permission;
    default: return SourceHealth::error;
    }
}

SourceHealth entryHealth(int errnoValue) {
    return errnoValue == EACCES || errnoValue == EPERM ? SourceHealth::permission : SourceHealth::error;
}

// The components of `path` below `root`, empty parts dropped.
std::vector<std::string_view> relativeComponents(std::string_view path, std::string_view root) {
    std::vector<std::string_view> parts;
    if (path.size() <= root.size() || !path.starts_with(root)) return parts;
    std::string_view rest = path.substr(root.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

std::string_view lastComponent(std::string_view path) { return path.substr(path.rfind('/') + 1); }

bool isLogName(std::string_view name) { return name.size() > 6 && name.ends_with(".jsonl"); }

std::string_view stem(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<SessionCursorCache> cacheFor(std::optional<std::string> base, const std::string& root, Agent agent,
                                           const FileSystem& fileSystem) {
    if (!base) return std::nullopt;
    return std::optional<SessionCursorCache>(std::in_place, std::move(*base), root, agent, fileSystem);
}

} // namespace

std::shared_ptr<LogDirectoryObserver> LogDirectoryObserver::create(std::string_view root, Agent agent,
                                                                   std::optional<std::string> cacheDirectory,
                                                                   Environment environment) {
    return std::make_shared<LogDirectoryObserver>(Key{}, root, agent, std::move(cacheDirectory), environment);
}

LogDirectoryObserver::LogDirectoryObserver(Key, std::string_view root, Agent agent,
                                           std::optional<std::string> cacheDirectory, Environment environment)
    : queue_(std::make_unique<SerialQueue>(std::string(queueLabel))), environment_(environment),
      root_(canonicalRoot(root, environment.fileSystem)), agent_(agent),
      cache_(cacheFor(std::move(cacheDirectory), root_, agent, environment.fileSystem)),
      reader_(agent, environment.fileSystem, cache_ ? &*cache_ : nullptr, metrics_, [this] { return stopPending(); }) {}

LogDirectoryObserver::~LogDirectoryObserver() {
    // The stream goes before the queue it is registered with.
    stream_.reset();
}

std::string LogDirectoryObserver::canonicalRoot(std::string_view root, const FileSystem& fileSystem) {
    const std::string given = standardised(root);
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
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (out.back() != '/') out.push_back('/');
        out += *it;
    }
    return out;
}

bool LogDirectoryObserver::cursorIncludes(std::string_view path, std::string_view root, bool isDirectory) {
    const auto parts = relativeComponents(path, root);
    std::span<const std::string_view> transcript(parts);
    if (lastComponent(root) != "agent-transcripts") {
        if (parts.empty()) return false;
        if (parts.size() == 1) return isDirectory;
        if (parts[1] != "agent-transcripts") return false;
        transcript = transcript.subspan(2);
    }
    const std::size_t n = transcript.size();
    if (isDirectory) return n == 0 || (n == 1 && transcript[0] != "subagents");
    if ((n != 1 && n != 2) || !isLogName(transcript.back())) return false;
    return n == 1 || transcript[0] == stem(transcript[1]);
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
    queue_->sync([this] { stopOnQueue(); });
}

bool LogDirectoryObserver::stopPending() const {
    return stopRequests_.load(std::memory_order_acquire) != stopsHandled_;
}

void LogDirectoryObserver::startOnQueue() {
    if (running_) return;
    running_ = true;
    delivery_ = CancellationToken{};
    auto stream = FileSystemEventStream::create(
        *queue_, environment_.clock, root_, latency, [weak = weak_from_this()](std::span<const FileSystemEvent> events) {
            if (auto self = weak.lock()) self->handleEvents(events);
        });
    if (!stream || !(*stream)->start()) {
        deliver(SourceHealth::error);
        return;
    }
    stream_ = std::move(*stream);
    rescan();
}

void LogDirectoryObserver::stopOnQueue() {
    stopsHandled_ = stopRequests_.load(std::memory_order_acquire);
    running_ = false;
    delivery_.cancel();
    stream_.reset();
    files_.clear();
    terminal_.clear();
}

void LogDirectoryObserver::handleEvents(std::span<const FileSystemEvent> events) {
    for (const auto& event : events) {
        if (concernsRoot(event.path, root_)) {
            rescan();
            return;
        }
    }
}

void LogDirectoryObserver::rescan() {
    if (!running_ || stopPending()) return;
    const FileSystem& fs = environment_.fileSystem;

    auto rootStatus = fs.status(root_);
    if (!rootStatus) {
        deliver(rootHealth(rootStatus.error()));
        return;
    }
    if (rootStatus->type != FileType::directory) {
        deliver(SourceHealth::error);
        return;
    }
    auto top = fs.list(root_);
    if (!top) {
        deliver(SourceHealth::error);
        return;
    }

    SourceHealth health = SourceHealth::ok;
    std::unordered_set<std::string> seen;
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
            if (stopPending()) return;
            std::string path = dir.path == "/" ? "/" + entry.name : dir.path + "/" + entry.name;
            FileType type = entry.type;
            if (type == FileType::unknown) {
                auto status = fs.status(path);
                if (!status) {
                    health = entryHealth(status.error().value());
                    continue;
                }
                type = status->type;
            }
            if (type == FileType::symbolicLink) continue;
            const bool isDirectory = type == FileType::directory;
            if (agent_ == Agent::cursor && !cursorIncludes(path, root_, isDirectory)) continue;
            const std::size_t depth = dir.depth + 1;
            if (isDirectory) {
                if (agent_ == Agent::claude && depth >= 2) continue;
                auto listed = fs.list(path);
                if (!listed) {
                    health = entryHealth(listed.error().value());
                    continue;
                }
                stack.push_back({std::move(path), depth, std::move(*listed)});
                continue;
            }
            if (type != FileType::regular || !isLogName(entry.name)) continue;
            if (agent_ == Agent::claude && depth != 2) continue;
            seen.insert(path);
            try {
                if (reader_.readFile(path, files_) == LogFileReader::Outcome::interrupted) return;
            } catch (const LogFileError& error) {
                health = error.kind() == LogFileError::Kind::permission ? SourceHealth::permission
                                                                         : SourceHealth::error;
            }
        }
    }
    if (stopPending()) return;

    if (health == SourceHealth::ok) {
        std::erase_if(files_, [&](const auto& entry) { return !seen.contains(entry.first); });
        if (cache_) cache_->prune(seen);
    }
    if (health == SourceHealth::ok) {
        for (const auto& [path, cursor] : files_) {
            if (cursor.parser->malformedLines() > 0) {
                health = SourceHealth::error;
                break;
            }
        }
    }
    if (health == SourceHealth::ok && agent_ == Agent::cursor) {
        bool anyTask = false;
        for (const auto& [path, cursor] : files_) anyTask = anyTask || !cursor.parser->tasks().empty();
        if (!anyTask) health = SourceHealth::off;
    }
    deliver(health);
}

void LogDirectoryObserver::deliver(SourceHealth health) {
    std::vector<const RedeTask*> all;
    std::size_t count = 0;
    for (const auto& [path, cursor] : files_) count += cursor.parser->tasks().size();
    all.reserve(count);
    // Entries of `terminal_` keep their address while others are added.
    for (const auto& [path, cursor] : files_) {
        for (const RedeTask& task : cursor.parser->tasks()) {
            // A finished task is frozen at its first finished form; one lookup either way.
            if (task.isFinished()) {
                all.push_back(&terminal_.try_emplace(task.id, task).first->second);
            } else if (auto frozen = terminal_.find(task.id); frozen != terminal_.end()) {
                all.push_back(&frozen->second);
            } else {
                all.push_back(&task);
            }
        }
    }
    auto tasks = ObservedTaskWindow::applyCopying(all, environment_.clock.now());
    environment_.mainQueue.post([weak = weak_from_this(), token = delivery_, metrics = metrics_,
                                 tasks = std::move(tasks), health]() mutable {
        if (token.isCancelled()) return;
        auto self = weak.lock();
        if (!self) return;
        if (self->onReadMetrics) self->onReadMetrics(metrics);
        if (self->onUpdate) self->onUpdate(std::move(tasks), health);
    });
}

} // namespace rede
