#include "kit/platform/file_system_event_stream.hpp"

#include "kit/platform/event_coalescer.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/inotify_record.hpp"
#include "kit/platform/unique_fd.hpp"
#include "kit/platform/watched_root.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

namespace rede {

namespace {

// Folders above an existing root: only their own removal or move matters,
// so the churn of their other entries never wakes the queue.
constexpr std::uint32_t selfMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The nearest existing folder while the next one on the root's path is
// missing (or is a symbolic link, which can be swapped without touching what
// it points to): entries appearing, leaving or being renamed. A rename onto
// the folder itself shows at once only as a change of its link count; its
// removal is reported when the last user lets go of it.
constexpr std::uint32_t lookoutMask =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t entryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The root and below: every change, never through a symbolic link.
constexpr std::uint32_t treeMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr std::uint32_t goneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// A folder that is not there (yet) is waited for, not a failure.
bool isAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

constexpr std::size_t readBufferSize = 64 * 1024;
// Reads per wake-up: a writer faster than us must not keep the queue here;
// poll reports the rest at once.
constexpr int readsPerWakeUp = 16;

} // namespace

struct FileSystemEventStream::Core : std::enable_shared_from_this<Core> {
    struct Watched {
        enum class Role { ancestor, lookout, tree };
        Role role;
        std::size_t level; // for an ancestor or the lookout
        std::string path;  // for a folder of the tree
    };

    Core(SerialQueue& q, const Clock& c, std::string_view rootPath, double latency, Callback callback, UniqueFd fd)
        : queue(q), clock(c), root(rootPath), onEvents(std::move(callback)), coalescer(latency),
          inotify(std::move(fd)) {}

    SerialQueue& queue;
    const Clock& clock;
    const WatchedRoot root;
    const Callback onEvents;
    EventCoalescer coalescer;
    UniqueFd inotify;
    SerialQueue::Watch readable;
    SerialQueue::Timer timer;
    std::optional<double> timerDeadline;
    bool running = false;

    std::unordered_map<int, Watched> watches;
    std::vector<std::byte> buffer;
    std::vector<InotifyRecord> records;
    std::vector<FileSystemEvent> collected;

    bool start();
    void stop();
    void readPending();
    void process(std::span<const std::byte> bytes);

    bool arm();
    void settle(std::size_t level, int wd);
    bool stillNamed(int wd, const std::string& path, std::uint32_t mask);
    void rearm();
    void unwatchAll();
    std::optional<int> addTree(const std::string& top);
    void removeTree(const std::string& top);
    void collect(std::span<const std::byte> bytes);
    void collect(const InotifyRecord& record);
    void offer();
    void expire();
    void deliver(const std::vector<FileSystemEvent>& batch);
    void schedule();
};

bool FileSystemEventStream::Core::start() {
    if (running) return true;
    if (!arm()) {
        unwatchAll();
        return false;
    }
    running = true;
    readable = queue.watchReadable(inotify.get(), [weak = weak_from_this()] {
        if (const auto core = weak.lock()) core->readPending();
    });
    return true;
}

void FileSystemEventStream::Core::stop() {
    running = false;
    readable.reset();
    timer.cancel();
    timerDeadline.reset();
    coalescer.reset();
    collected.clear();
    unwatchAll();
    // Whatever the kernel still holds belongs to watches that are gone.
    std::byte discard[4096];
    while (::read(inotify.get(), discard, sizeof discard) > 0) {
    }
}

// Watches the folders from "/" down to the root for as far as they exist,
// then the root's tree. False when a folder that exists cannot be watched.
// Each level is watched on the lookout before the next one is tried and
// settled only once that one is watched, so a folder appearing meanwhile is
// either found or reported.
bool FileSystemEventStream::Core::arm() {
    std::optional<int> above;
    for (std::size_t level = 0; level < root.depth(); ++level) {
        const int wd = ::inotify_add_watch(inotify.get(), root.directory(level).c_str(), lookoutMask);
        if (wd < 0) return isAbsence(errno);
        watches[wd] = Watched{Watched::Role::lookout, level, {}};
        if (above) settle(level - 1, *above);
        above = wd;
    }
    const auto failure = addTree(root.path());
    if (failure) return isAbsence(*failure);
    if (above) settle(root.depth() - 1, *above);
    return true;
}

// The folder below `level` is watched: `level` needs to hear only of its own
// removal or move, unless that folder is reached through a symbolic link.
void FileSystemEventStream::Core::settle(std::size_t level, int wd) {
    struct stat below {};
    if (::lstat(root.directory(level + 1).c_str(), &below) == 0 && S_ISLNK(below.st_mode)) return;
    if (stillNamed(wd, root.directory(level), selfMask)) watches[wd].role = Watched::Role::ancestor;
}

// Whether `path` still names the folder watched as `wd`; sets that watch's
// mask to `mask` on the way. A folder put in its place meanwhile is left
// unwatched: the old one's removal or move is on its way and re-arms.
bool FileSystemEventStream::Core::stillNamed(int wd, const std::string& path, std::uint32_t mask) {
    const int current = ::inotify_add_watch(inotify.get(), path.c_str(), mask);
    if (current == wd) return true;
    if (current >= 0 && !watches.contains(current)) ::inotify_rm_watch(inotify.get(), current);
    return false;
}

// Anything on the root's path changed: start over from "/". Events already
// queued for the old watches are dropped with them; the caller reports the
// root as needing a full scan.
void FileSystemEventStream::Core::rearm() {
    unwatchAll();
    arm();
}

void FileSystemEventStream::Core::unwatchAll() {
    for (const auto& [wd, watched] : watches) ::inotify_rm_watch(inotify.get(), wd);
    watches.clear();
}

// Watches `top` and every folder below it, links not followed. The watch is
// added before the listing, so a folder created meanwhile is either listed or
// reported. Returns the errno when `top` itself cannot be watched.
std::optional<int> FileSystemEventStream::Core::addTree(const std::string& top) {
    const SystemFileSystem files;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), treeMask);
        if (wd < 0) {
            if (folder == top) return errno;
            continue;
        }
        // Already watched: the same folder reached twice (bind mounts).
        if (!watches.try_emplace(wd, Watched{Watched::Role::tree, 0, folder}).second) continue;
        const auto entries = files.list(folder);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (entry.type == FileType::directory) pending.push_back(WatchedRoot::join(folder, entry.name));
        }
    }
    return std::nullopt;
}

void FileSystemEventStream::Core::removeTree(const std::string& top) {
    for (auto at = watches.begin(); at != watches.end();) {
        const auto& path = at->second.path;
        const bool inside = at->second.role == Watched::Role::tree && path.starts_with(top) &&
                            (path.size() == top.size() || path[top.size()] == '/');
        if (inside) {
            ::inotify_rm_watch(inotify.get(), at->first);
            at = watches.erase(at);
        } else {
            ++at;
        }
    }
}

void FileSystemEventStream::Core::collect(std::span<const std::byte> bytes) {
    records.clear();
    parseInotifyRecords(bytes, records);
    for (const auto& record : records) collect(record);
}

void FileSystemEventStream::Core::collect(const InotifyRecord& record) {
    if (record.mask & IN_Q_OVERFLOW) {
        // Folders may have appeared unseen: watch everything afresh.
        rearm();
        collected.push_back({root.path(), true});
        return;
    }
    const auto found = watches.find(record.wd);
    if (found == watches.end()) return; // a watch already given up
    const Watched watched = found->second;

    if (watched.role != Watched::Role::tree) {
        const auto& directory = root.directory(watched.level);
        if (record.name.empty()) {
            const bool replaced = (record.mask & IN_ATTRIB) && !stillNamed(record.wd, directory, lookoutMask);
            if (!(record.mask & goneMask) && !replaced) return;
            rearm();
            collected.push_back({directory, true});
        } else if ((record.mask & entryMask) && root.leadsToRoot(watched.level, record.name)) {
            rearm();
            collected.push_back({root.directory(watched.level + 1), true});
        }
        return;
    }

    const bool isRoot = watched.path == root.path();
    if (record.name.empty()) {
        // A folder renamed onto the root leaves the old one merely unlinked
        // while anyone still has it open.
        const bool replaced = isRoot && (record.mask & IN_ATTRIB) && !stillNamed(record.wd, root.path(), treeMask);
        if ((record.mask & goneMask) || replaced) {
            if (isRoot) {
                rearm();
                collected.push_back({root.path(), true});
            } else if (record.mask & IN_IGNORED) {
                watches.erase(record.wd);
            }
            // A folder below the root that left is reported by its parent.
            return;
        }
        collected.push_back({watched.path, false});
        return;
    }

    auto path = WatchedRoot::join(watched.path, record.name);
    if (record.mask & IN_ISDIR) {
        if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
            addTree(path);
            collected.push_back({std::move(path), true});
            return;
        }
        if (record.mask & IN_MOVED_FROM) {
            removeTree(path);
            collected.push_back({std::move(path), true});
            return;
        }
    }
    collected.push_back({std::move(path), false});
}

void FileSystemEventStream::Core::readPending() {
    const auto keepAlive = shared_from_this(); // the callback may drop the stream
    if (!running) return;
    if (buffer.empty()) buffer.resize(readBufferSize);
    for (int reads = 0; reads < readsPerWakeUp;) {
        const auto got = ::read(inotify.get(), buffer.data(), buffer.size());
        if (got > 0) {
            collect(std::span(buffer.data(), static_cast<std::size_t>(got)));
            ++reads;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break; // EAGAIN: drained
    }
    offer();
}

void FileSystemEventStream::Core::process(std::span<const std::byte> bytes) {
    const auto keepAlive = shared_from_this();
    if (!running) return;
    collect(bytes);
    offer();
}

void FileSystemEventStream::Core::offer() {
    if (collected.empty()) return;
    const auto due = coalescer.add(std::exchange(collected, {}), clock.uptime());
    if (!due.empty()) deliver(due);
    schedule();
}

void FileSystemEventStream::Core::expire() {
    const auto keepAlive = shared_from_this();
    timerDeadline.reset();
    if (!running) return;
    const auto due = coalescer.expire(clock.uptime());
    if (!due.empty()) deliver(due);
    schedule();
}

void FileSystemEventStream::Core::deliver(const std::vector<FileSystemEvent>& batch) {
    if (onEvents) onEvents(batch);
}

void FileSystemEventStream::Core::schedule() {
    const auto deadline = running ? coalescer.deadline() : std::nullopt;
    if (deadline == timerDeadline) return;
    timer.cancel();
    timerDeadline = deadline;
    if (!deadline) return;
    timer = queue.after(*deadline - clock.uptime(), [weak = weak_from_this()] {
        if (const auto core = weak.lock()) core->expire();
    });
}

Result<std::unique_ptr<FileSystemEventStream>> FileSystemEventStream::create(SerialQueue& queue, const Clock& clock,
                                                                             std::string_view root, double latency,
                                                                             Callback onEvents) {
    if (root.empty() || root.front() != '/') return errnoError(EINVAL);
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return lastErrno();
    auto core = std::make_shared<Core>(queue, clock, root, latency, std::move(onEvents), std::move(fd));
    return std::make_unique<FileSystemEventStream>(Key{}, std::move(core));
}

FileSystemEventStream::FileSystemEventStream(Key, std::shared_ptr<Core> core) : core_(std::move(core)) {}

FileSystemEventStream::~FileSystemEventStream() {
    if (core_->queue.isCurrent()) {
        core_->stop();
    } else {
        core_->queue.sync([this] { core_->stop(); });
    }
}

const std::string& FileSystemEventStream::root() const { return core_->root.path(); }
bool FileSystemEventStream::start() { return core_->start(); }
void FileSystemEventStream::stop() { core_->stop(); }
void FileSystemEventStream::readPending() { core_->readPending(); }
void FileSystemEventStream::process(std::span<const std::byte> records) { core_->process(records); }

} // namespace rede
