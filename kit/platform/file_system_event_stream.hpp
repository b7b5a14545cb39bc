#pragma once

#include "kit/platform/clock.hpp"
#include "kit/platform/file_system_event.hpp"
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
// watch; events for the siblings of those folders are not reported. A folder that appears below the root, and the root itself when
// it appears, is reported with `mustScanSubdirectories`, since entries may
// have landed in it before it was watched; so is the root after the kernel
// dropped events.
//
// Reported paths are the root's path (as given, standardised) joined with
// entry names: the root, a path below it, or one of its ancestors. Only
// events from start() on are reported. Batches are coalesced with a
// leading edge (see EventCoalescer).
//
// Everything but construction and destruction runs on the queue, which must
// outlive the stream. The callback runs there too and may destroy the stream.
class FileSystemEventStream {
    struct Core;
    struct Key {};

public:
    using Callback = std::function<void(std::span<const FileSystemEvent>)>;
    static constexpr double defaultLatency = 0.05;

    // Fails when `root` is not absolute or no inotify instance can be had.
    static Result<std::unique_ptr<FileSystemEventStream>> create(SerialQueue& queue, const Clock& clock,
                                                                 std::string_view root, double latency,
                                                                 Callback onEvents);
    FileSystemEventStream(Key, std::shared_ptr<Core> core);
    // Stops the stream. Off the queue this waits for a delivery in progress;
    // no callback starts afterwards.
    ~FileSystemEventStream();
    FileSystemEventStream(const FileSystemEventStream&) = delete;
    FileSystemEventStream& operator=(const FileSystemEventStream&) = delete;

    const std::string& root() const;

    // False when a folder on the root's path exists but cannot be watched.
    bool start();
    void stop();

    // Reads what the kernel has queued now; the queue calls this whenever the
    // descriptor is readable.
    void readPending();
    // Takes raw inotify records as if they had been read from the descriptor.
    void process(std::span<const std::byte> records);

private:
    std::shared_ptr<Core> core_;
};

} // namespace rede
