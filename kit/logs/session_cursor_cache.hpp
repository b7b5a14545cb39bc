#pragma once

#include "kit/logs/parse_rules.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/diagnostics.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace rede {

class SessionLogParser;

// Parse checkpoints of one observer (one agent, one root), so a restart
// resumes each log where it stopped. Only an optimisation: every failure
// costs a full re-read. Failing writes are warned of once until one succeeds
// again, checkpoints made under other parse rules once.
//
// The 64-bit fields ("inode", "device", "offset", "fileSize", the birth
// time) are written as exact JSON integers and read back as 64-bit integers,
// never through a double. "device" is the whole 64-bit Linux dev_t.
class SessionCursorCache {
public:
    static constexpr std::uint64_t maximumFileBytes = 67'108'864;
    static constexpr std::uint64_t fingerprintBlock = 4096;

    struct Checkpoint {
        std::int64_t version = 1;
        // The parse rules the parser state was made under; a checkpoint
        // written before the key existed reads as 0.
        std::int64_t rules = parseRulesRevision;
        std::string path;
        Agent agent = Agent::codex;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
        std::int64_t birthSeconds = 0; // 0 and 0 when the file system keeps no birth time
        std::int64_t birthNanos = 0;
        std::uint64_t offset = 0; // end of the last complete line consumed
        std::uint64_t fileSize = 0;
        Date modified;
        crypto::Digest fingerprint{};
        std::shared_ptr<SessionLogParser> parser;
        std::uint64_t bytes = 0; // on disk, once loaded
    };

    struct Fingerprint {
        crypto::Digest digest{};
        std::uint64_t bytesRead = 0;
    };

    // Creates nothing on disk.
    SessionCursorCache(std::string base, std::string_view root, Agent agent, const FileSystem& fileSystem,
                       Diagnostics& diagnostics);

    const std::string& directory() const { return directory_; }
    std::string fileURL(std::string_view path) const;

    // Never fails visibly; an older checkpoint stays when this one cannot be
    // written. The bytes written, 0 when none were.
    std::size_t save(const Checkpoint& checkpoint) const;
    // Removes every entry of the folder but the checkpoints of these paths.
    void prune(const std::unordered_set<std::string>& keeping) const;
    // The checkpoint of a log whose open file has `status`, when it passes
    // every check that needs no read of the log: file, envelope, digest,
    // decoding, version, parse rules, path, agent, identity, size and
    // modification time.
    std::optional<Checkpoint> load(std::string_view path, const FileStatus& status) const;

    // SHA-256 of the first and the last min(length, 4096) bytes of the file.
    static Result<Fingerprint> fingerprint(const File& file, std::uint64_t length);

    // The envelope {"body", "digest"}; the body is the checkpoint's JSON.
    static std::string encode(const Checkpoint& checkpoint);
    static std::optional<Checkpoint> decode(std::string_view envelope);

    Agent agent() const { return agent_; }

private:
    std::string directory_;
    Agent agent_;
    const FileSystem& fileSystem_;
    Diagnostics& diagnostics_;
    mutable std::atomic<bool> writeFailing_{false};
    mutable std::atomic<bool> toldRules_{false};
};

} // namespace rede
