#pragma once

#include <string>

namespace rede {

// One changed path reported by a FileSystemEventStream.
struct FileSystemEvent {
    std::string path;
    // Anything below `path` may have changed unseen: it was just created or
    // moved in, became watched late, or events were lost.
    bool mustScanSubdirectories = false;

    friend bool operator==(const FileSystemEvent&, const FileSystemEvent&) = default;
};

} // namespace rede
