#pragma once

#include "kit/platform/file_system.hpp"
#include "kit/platform/file_system_event.hpp"
#include "kit/platform/result.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rede {

class SerialQueue;

// A running watch of one root folder and everything below it. Events stop
// when it goes away.
class FileSystemEventStream {
public:
    virtual ~FileSystemEventStream() = default;
    // False when a folder on the root's path exists but cannot be watched;
    // may be tried again later.
    virtual bool start() = 0;

    // Folder path → its entries, as start() listed them.
    using Listings = std::unordered_map<std::string, std::vector<DirectoryEntry>>;
    // The folders below the root that the last start() listed, each after its
    // watch was in place, so a later change to one is reported like any
    // other: the scan that follows start() need not list them again. Handed
    // over once; empty when the stream lists nothing.
    virtual Listings takeListings() { return {}; }

    // Told of each folder as start() lists it, its watch in place, before
    // start() returns, so its files can be read while arming goes on. A
    // folder told of whose listing takeListings() leaves out was listed under
    // a watch that arming gave up. Never called for streams that list nothing.
    using ListedCallback = std::function<void(const std::string& folder, std::span<const DirectoryEntry> entries)>;
    virtual void setOnListed(ListedCallback) {}
};

// Where an observer's file-system events come from: inotify in the
// application, a fake in tests.
class FileSystemEventSource {
public:
    using Callback = std::function<void(std::span<const FileSystemEvent>)>;

    virtual ~FileSystemEventSource() = default;
    // A stream reporting batches of changed paths on `queue`, which must
    // outlive it; nothing is reported before start(). Fails when no stream
    // can be had at all.
    virtual Result<std::unique_ptr<FileSystemEventStream>> open(SerialQueue& queue, std::string_view root,
                                                                double latency, Callback onEvents) = 0;
};

} // namespace rede
