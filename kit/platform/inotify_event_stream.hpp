#pragma once

#include "kit/platform/clock.hpp"
#include "kit/platform/diagnostics.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/file_system_event.hpp"
#include "kit/platform/file_system_event_source.hpp"
#include "kit/platform/inotify_calls.hpp"
#include "kit/platform/result.hpp"
#include "kit/platform/serial_queue.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace rede {

// Watches one root folder and everything below it with inotify and reports
// batches of changed paths on a serial queue.
//
// The root need not exist: until it does, the nearest existing folder on its
// path is watched for the next component, and the watch climbs down as
// folders appear. The other folders above the root are watched only for
// their own removal or move, so changes beside them cost nothing. Creating,
// moving, removing or replacing the root or any folder above it re-arms the
// watch; events for the siblings of those folders are not reported. A folder that appears below the root, and the root
// itself when it appears, is reported with `mustScanSubdirectories`, since entries may have landed in it before it was
// watched; so is the root after the kernel dropped events, which is warned of.
//
// A folder below the root that cannot be watched (the user's watches are
// used up, or it cannot be read yet) is tried again with a back-off, and
// while it stays unwatched it is reported every `pollInterval` seconds, so
// its changes are still found by a scan. The first such folder is named in
// a warning. Should the root's path fail to re-arm, the root is
// reported and tried again the same way.
//
// Reported paths are the root's path (as given, normalised) joined with
// entry names: the root, a path below it, or one of its ancestors. Only
// events from start() on are reported. Batches are coalesced with a
// leading edge (see EventCoalescer).
//
// Everything but construction and destruction runs on the queue, which must
// outlive the stream. The callback runs there too and may destroy the stream.
class InotifyEventStream final : public FileSystemEventStream {
    struct Core;
    struct Key {};

public:
    using Callback = FileSystemEventSource::Callback;
    static constexpr double defaultLatency = 0.05;
    static constexpr double pollInterval = 2.0;
    static constexpr double longestRetry = 64.0;

    // Where the stream's watches come from, where it says that one could
    // not be had and what lists the folders it watches (the system's when
    // absent); all must outlive the stream.
    struct Services {
        const InotifyCalls& calls;
        Diagnostics& diagnostics;
        const FileSystem* files = nullptr;
    };

    // Fails when `root` is not absolute or no inotify instance can be had.
    static Result<std::unique_ptr<InotifyEventStream>> create(SerialQueue& queue, const Clock& clock,
                                                              std::string_view root, double latency, Callback onEvents,
                                                              Services services);
    InotifyEventStream(Key, std::shared_ptr<Core> core);
    // Stops the stream. Off the queue this waits for a delivery in progress;
    // no callback starts afterwards.
    ~InotifyEventStream() override;
    InotifyEventStream(const InotifyEventStream&) = delete;
    InotifyEventStream& operator=(const InotifyEventStream&) = delete;

    const std::string& root() const;

    // False when a folder on the root's path exists but cannot be watched;
    // a warning says why, once. May be called again.
    bool start() override;
    Listings takeListings() override;
    void setOnListed(ListedCallback onListed) override;
    void stop();

    // Reads what the kernel has queued now; the queue calls this whenever the
    // descriptor is readable.
    void readPending();
    // Takes raw inotify records as if they had been read from the descriptor.
    void process(std::span<const std::byte> records);

private:
    std::shared_ptr<Core> core_;
};

// Streams of inotify watches.
class InotifyEventSource final : public FileSystemEventSource {
public:
    InotifyEventSource(const Clock& clock, InotifyEventStream::Services services)
        : clock_(clock), services_(services) {}

    Result<std::unique_ptr<FileSystemEventStream>> open(SerialQueue& queue, std::string_view root, double latency,
                                                        Callback onEvents) override;

private:
    const Clock& clock_;
    InotifyEventStream::Services services_;
};

} // namespace rede
