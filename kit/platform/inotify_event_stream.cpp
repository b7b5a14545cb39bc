#include "kit/platform/inotify_event_stream.hpp"

#include "kit/platform/event_coalescer.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/inotify_record.hpp"
#include "kit/platform/path.hpp"
#include "kit/platform/sequence_checker.hpp"
#include "kit/platform/unique_fd.hpp"
#include "kit/platform/watched_root.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rede {

namespace {

constexpr DiagnosticCategory filesLog{"rede.files"};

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
// A level while the stream arms: the next one may come or go meanwhile. A
// rename onto the level itself is caught by the check that settles it, not
// by IN_ATTRIB: asking for that makes the kernel flag every cached entry of
// the folder, a home's or /tmp's hundreds of thousands, as each stream arms.
constexpr std::uint32_t arrivalMask = lookoutMask & ~IN_ATTRIB;
constexpr std::uint32_t entryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Arms begun again at once when a level was replaced while being watched.
constexpr int armAttempts = 3;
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

const std::string whilePolling = "reading it every " +
                                 std::to_string(static_cast<int>(InotifyEventStream::pollInterval)) +
                                 " s until it can be watched";

std::string reasonFor(int error) {
    // The limit is per user, shared by every program the user runs.
    if (error == ENOSPC) return "no inotify watches left; raise fs.inotify.max_user_watches";
    return std::generic_category().message(error);
}

} // namespace

struct InotifyEventStream::Core : std::enable_shared_from_this<Core> {
    struct Watched {
        enum class Role { ancestor, lookout, tree };
        Role role;
        std::size_t level; // for an ancestor or the lookout
        std::string path;  // for a folder of the tree
    };

    Core(SerialQueue& q, const Clock& c, std::string_view rootPath, double latency, Callback callback, UniqueFd fd,
         Services s)
        : queue(q), onQueue(q.sequence()), clock(c), services(s), root(rootPath), onEvents(std::move(callback)),
          coalescer(latency), inotify(std::move(fd)) {}

    SerialQueue& queue;
    // Everything below is the queue's: each way in asserts it.
    [[no_unique_address]] const SequenceChecker onQueue;
    const Clock& clock;
    const Services services;
    const WatchedRoot root;
    const Callback onEvents;
    EventCoalescer coalescer;
    UniqueFd inotify;
    SerialQueue::Watch readable;
    SerialQueue::Timer timer;
    std::optional<double> timerDeadline;
    bool running = false;

    std::unordered_map<int, Watched> watches;
    // Folders below the root without a watch, with the errno that refused it.
    std::map<std::string, int> unwatched;
    bool rearmPending = false; // the root's path failed to re-arm
    SerialQueue::Timer pollTimer;
    bool polling = false;
    double retryDelay = pollInterval;
    double retryAt = 0;
    bool told = false;
    std::vector<std::byte> buffer;
    std::vector<InotifyRecord> records;
    std::vector<FileSystemEvent> collected;
    // What start()'s arming listed, until taken; later listings are not kept.
    FileSystemEventStream::Listings listings;
    bool recording = false;
    FileSystemEventStream::ListedCallback onListed;

    bool start();
    void stop();
    void readPending();
    void process(std::span<const std::byte> bytes);

    int arm();
    int armOnce(bool& replaced);
    int addWatch(const std::string& path, std::uint32_t mask) const;
    bool settle(std::size_t level, int wd);
    bool keepLookout(std::size_t level, int wd);
    bool stillNamed(int wd, const std::string& path, std::uint32_t mask);
    void rearm();
    void unwatchAll();
    std::optional<int> addTree(const std::string& top);
    void removeTree(const std::string& top);
    void markUnwatched(const std::string& folder, int error);
    void forgetUnwatched(const std::string& top);
    void tell(const std::string& folder, int error, std::string_view then);
    void keepPolling();
    void poll();
    void collect(std::span<const std::byte> bytes);
    void collect(const InotifyRecord& record);
    void offer();
    void expire();
    void deliver(const std::vector<FileSystemEvent>& batch);
    void schedule();
};

bool InotifyEventStream::Core::start() {
    REDE_ASSERT_ON_SEQUENCE(onQueue);
    if (running) return true;
    recording = true;
    const int error = arm();
    recording = false;
    if (error) {
        unwatchAll();
        tell(root.path(), error, "trying again");
        return false;
    }
    running = true;
    if (!unwatched.empty()) keepPolling();
    readable = queue.watchReadable(inotify.get(), [weak = weak_from_this()] {
        if (const auto core = weak.lock()) core->readPending();
    });
    return true;
}

void InotifyEventStream::Core::stop() {
    REDE_ASSERT_ON_SEQUENCE(onQueue);
    running = false;
    readable.reset();
    timer.cancel();
    pollTimer.cancel();
    polling = false;
    rearmPending = false;
    retryDelay = pollInterval;
    retryAt = 0;
    timerDeadline.reset();
    coalescer.reset();
    collected.clear();
    unwatchAll();
    // Whatever the kernel still holds belongs to watches that are gone.
    std::byte discard[4096];
    while (::read(inotify.get(), discard, sizeof discard) > 0) {}
}

// Watches the folders from "/" down to the root for as far as they exist,
// then the root's tree. The errno when a folder on the root's path exists
// but cannot be watched, else 0. A level found replaced before it was
// settled starts the arming again; should that keep happening, polling
// takes over.
int InotifyEventStream::Core::arm() {
    for (int attempt = 1;; ++attempt) {
        bool replaced = false;
        if (const int error = armOnce(replaced)) return error;
        if (!replaced) return 0;
        unwatchAll();
        if (attempt == armAttempts) {
            rearmPending = true;
            keepPolling();
            return 0;
        }
    }
}

// Each level is watched on the lookout before the next one is tried and
// settled only once that one is watched, so a folder appearing meanwhile is
// either found or reported. `replaced` tells that a level is no longer the
// folder watched: one renamed onto it would not have been heard.
int InotifyEventStream::Core::armOnce(bool& replaced) {
    std::optional<int> above;
    for (std::size_t level = 0; level < root.depth(); ++level) {
        const int wd = addWatch(root.directory(level), arrivalMask);
        if (wd < 0) {
            if (!isAbsence(errno)) return errno;
            if (above) replaced = !keepLookout(level - 1, *above);
            return 0;
        }
        watches[wd] = Watched{Watched::Role::lookout, level, {}};
        if (above) replaced = !settle(level - 1, *above);
        if (replaced) return 0;
        above = wd;
    }
    const auto failure = addTree(root.path());
    if (failure) {
        if (!isAbsence(*failure)) return *failure;
        if (above) replaced = !keepLookout(root.depth() - 1, *above);
        return 0;
    }
    if (above) replaced = !settle(root.depth() - 1, *above);
    return 0;
}

int InotifyEventStream::Core::addWatch(const std::string& path, std::uint32_t mask) const {
    return services.calls.addWatch(inotify.get(), path, mask);
}

// The folder below `level` is watched: `level` needs to hear only of its own
// removal or move, unless that folder is reached through a symbolic link.
// False when `level` is no longer the folder watched.
bool InotifyEventStream::Core::settle(std::size_t level, int wd) {
    struct stat below {};
    if (::lstat(root.directory(level + 1).c_str(), &below) == 0 && S_ISLNK(below.st_mode))
        return keepLookout(level, wd);
    if (!stillNamed(wd, root.directory(level), selfMask)) return false;
    watches[wd].role = Watched::Role::ancestor;
    return true;
}

// `level` stays the lookout: it now also hears a folder renamed onto it.
bool InotifyEventStream::Core::keepLookout(std::size_t level, int wd) {
    return stillNamed(wd, root.directory(level), lookoutMask);
}

// Whether `path` still names the folder watched as `wd`; sets that watch's
// mask to `mask` on the way. A folder put in its place meanwhile is left
// unwatched: the old one's removal or move is on its way and re-arms.
bool InotifyEventStream::Core::stillNamed(int wd, const std::string& path, std::uint32_t mask) {
    const int current = addWatch(path, mask);
    if (current == wd) return true;
    if (current >= 0 && !watches.contains(current)) ::inotify_rm_watch(inotify.get(), current);
    return false;
}

// Anything on the root's path changed: start over from "/". Events already
// queued for the old watches are dropped with them; the caller reports the
// root as needing a full scan.
void InotifyEventStream::Core::rearm() {
    unwatchAll();
    rearmPending = false;
    if (const int error = arm()) {
        rearmPending = true;
        tell(root.path(), error, whilePolling);
        keepPolling();
    }
}

void InotifyEventStream::Core::unwatchAll() {
    for (const auto& [wd, watched] : watches) ::inotify_rm_watch(inotify.get(), wd);
    watches.clear();
    unwatched.clear();
    // Listed under watches that are gone: nothing would report their changes.
    listings.clear();
}

void InotifyEventStream::Core::markUnwatched(const std::string& folder, int error) {
    unwatched[folder] = error;
    tell(folder, error, whilePolling);
    keepPolling();
}

void InotifyEventStream::Core::tell(const std::string& folder, int error, std::string_view then) {
    if (told) return;
    told = true;
    services.diagnostics.warning(filesLog) << "cannot watch" << folder << "(" + reasonFor(error) + ");" << then;
}

void InotifyEventStream::Core::keepPolling() {
    if (polling) return;
    polling = true;
    if (retryAt == 0) retryAt = clock.uptime() + retryDelay;
    pollTimer = queue.after(pollInterval, [weak = weak_from_this()] {
        if (const auto core = weak.lock()) core->poll();
    });
}

// Tries the watches that failed when a retry is due, and reports what is
// still unwatched so that it is scanned.
void InotifyEventStream::Core::poll() {
    REDE_ASSERT_ON_SEQUENCE(onQueue);
    const auto keepAlive = shared_from_this();
    polling = false;
    if (!running) return;
    const double now = clock.uptime();
    if (now >= retryAt) {
        if (rearmPending) {
            rearm();
            if (!rearmPending) collected.push_back({root.path(), true});
        } else {
            for (auto& [folder, error] : std::exchange(unwatched, {})) {
                const auto failure = addTree(folder);
                if (!failure) {
                    collected.push_back({folder, true});
                } else if (!isAbsence(*failure)) {
                    unwatched[folder] = *failure;
                }
            }
        }
        const bool pending = rearmPending || !unwatched.empty();
        retryDelay = pending ? std::min(retryDelay * 2, longestRetry) : pollInterval;
        retryAt = pending ? now + retryDelay : 0;
    }
    if (rearmPending) collected.push_back({root.path(), true});
    for (const auto& [folder, error] : unwatched) collected.push_back({folder, true});
    if (rearmPending || !unwatched.empty()) keepPolling();
    offer();
}

// Watches `top` and every folder below it, links not followed. The watch is
// added before the listing, so a folder created meanwhile is either listed or
// reported. Returns the errno when `top` itself cannot be watched.
std::optional<int> InotifyEventStream::Core::addTree(const std::string& top) {
    const SystemFileSystem system;
    const FileSystem& files = services.files ? *services.files : system;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const int wd = addWatch(folder, treeMask);
        if (wd < 0) {
            const int error = errno;
            if (folder == top) return error;
            if (!isAbsence(error)) markUnwatched(folder, error);
            continue;
        }
        // Already watched: the same folder reached twice (bind mounts).
        if (!watches.try_emplace(wd, Watched{Watched::Role::tree, 0, folder}).second) continue;
        auto entries = files.list(folder);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (entry.type == FileType::directory) pending.push_back(joinPath(folder, entry.name));
        }
        if (!recording) continue;
        if (onListed) onListed(folder, *entries);
        listings.insert_or_assign(folder, std::move(*entries));
    }
    return std::nullopt;
}

void InotifyEventStream::Core::removeTree(const std::string& top) {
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
    forgetUnwatched(top);
}

void InotifyEventStream::Core::forgetUnwatched(const std::string& top) {
    std::erase_if(unwatched, [&](const auto& entry) {
        const auto& path = entry.first;
        return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
    });
}

void InotifyEventStream::Core::collect(std::span<const std::byte> bytes) {
    records.clear();
    parseInotifyRecords(bytes, records);
    for (const auto& record : records) collect(record);
}

void InotifyEventStream::Core::collect(const InotifyRecord& record) {
    if (record.mask & IN_Q_OVERFLOW) {
        // Folders may have appeared unseen: watch everything afresh.
        services.diagnostics.warning(filesLog)
            << "inotify queue overflowed; watching" << root.path() << "afresh and scanning it whole";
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

    auto path = joinPath(watched.path, record.name);
    if (record.mask & IN_ISDIR) {
        if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (const auto failure = addTree(path); failure && !isAbsence(*failure)) markUnwatched(path, *failure);
            collected.push_back({std::move(path), true});
            return;
        }
        if (record.mask & IN_MOVED_FROM) {
            removeTree(path);
            collected.push_back({std::move(path), true});
            return;
        }
        if (record.mask & IN_DELETE) forgetUnwatched(path);
    }
    collected.push_back({std::move(path), false});
}

void InotifyEventStream::Core::readPending() {
    REDE_ASSERT_ON_SEQUENCE(onQueue);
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

void InotifyEventStream::Core::process(std::span<const std::byte> bytes) {
    REDE_ASSERT_ON_SEQUENCE(onQueue);
    const auto keepAlive = shared_from_this();
    if (!running) return;
    collect(bytes);
    offer();
}

void InotifyEventStream::Core::offer() {
    if (collected.empty()) return;
    const auto due = coalescer.add(std::exchange(collected, {}), clock.uptime());
    if (!due.empty()) deliver(due);
    schedule();
}

void InotifyEventStream::Core::expire() {
    REDE_ASSERT_ON_SEQUENCE(onQueue);
    const auto keepAlive = shared_from_this();
    timerDeadline.reset();
    if (!running) return;
    const auto due = coalescer.expire(clock.uptime());
    if (!due.empty()) deliver(due);
    schedule();
}

void InotifyEventStream::Core::deliver(const std::vector<FileSystemEvent>& batch) {
    if (onEvents) onEvents(batch);
}

void InotifyEventStream::Core::schedule() {
    const auto deadline = running ? coalescer.deadline() : std::nullopt;
    if (deadline == timerDeadline) return;
    timer.cancel();
    timerDeadline = deadline;
    if (!deadline) return;
    timer = queue.after(*deadline - clock.uptime(), [weak = weak_from_this()] {
        if (const auto core = weak.lock()) core->expire();
    });
}

Result<std::unique_ptr<InotifyEventStream>> InotifyEventStream::create(SerialQueue& queue, const Clock& clock,
                                                                       std::string_view root, double latency,
                                                                       Callback onEvents, Services services) {
    if (root.empty() || root.front() != '/') return errnoError(EINVAL);
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return lastErrno();
    auto core = std::make_shared<Core>(queue, clock, root, latency, std::move(onEvents), std::move(fd), services);
    return std::make_unique<InotifyEventStream>(Key{}, std::move(core));
}

InotifyEventStream::InotifyEventStream(Key, std::shared_ptr<Core> core) : core_(std::move(core)) {}

InotifyEventStream::~InotifyEventStream() {
    if (core_->queue.isCurrent()) {
        core_->stop();
    } else {
        core_->queue.sync([this] { core_->stop(); });
    }
}

Result<std::unique_ptr<FileSystemEventStream>> InotifyEventSource::open(SerialQueue& queue, std::string_view root,
                                                                        double latency, Callback onEvents) {
    auto stream = InotifyEventStream::create(queue, clock_, root, latency, std::move(onEvents), services_);
    if (!stream) return stream.error();
    return std::unique_ptr<FileSystemEventStream>(std::move(*stream));
}

const std::string& InotifyEventStream::root() const { return core_->root.path(); }
bool InotifyEventStream::start() { return core_->start(); }

FileSystemEventStream::Listings InotifyEventStream::takeListings() {
    REDE_ASSERT_ON_SEQUENCE(core_->onQueue);
    return std::exchange(core_->listings, {});
}

void InotifyEventStream::setOnListed(ListedCallback onListed) {
    REDE_ASSERT_ON_SEQUENCE(core_->onQueue);
    core_->onListed = std::move(onListed);
}
void InotifyEventStream::stop() { core_->stop(); }
void InotifyEventStream::readPending() { core_->readPending(); }
void InotifyEventStream::process(std::span<const std::byte> records) { core_->process(records); }

} // namespace rede
