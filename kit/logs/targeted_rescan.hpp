#pragma once

#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/log_layout.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/file_system_event.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rede {

// What a batch of file-system events asks of a scan when the events alone
// can say it: the tracked logs they name, read on from their cursors, and
// the folders holding them, listed to confirm that no log there went
// unheard unless their stamps show them unchanged since a listing did. A
// walk of the whole root costs a status query per log and a listing per
// folder; one append should cost one log's work.
//
// Whatever the events cannot vouch for calls for a whole walk instead: a
// folder that appeared or may have lost events, the root or a folder above
// it, a log that came or went, a folder the walk enters that changed, an
// entry whose kind is unknown.
class TargetedRescan {
public:
    struct Log {
        std::string path;
        FileStatus status; // just taken, links not followed
    };
    struct Plan {
        std::vector<Log> logs;            // each once, in the order the batch named them
        std::vector<std::string> folders; // the folders holding them, each once
    };

    // Both must outlive it.
    TargetedRescan(const LogLayout& layout, const FileSystem& fileSystem);

    // Nothing when the batch calls for a whole walk. A plan without logs when
    // it named only entries that no walk reads or enters. Events that do not
    // concern the root are not looked at.
    std::optional<Plan> plan(std::span<const FileSystemEvent> events, const LogFileReader::Files& tracked) const;

    // Whether a listing of one of the plan's folders shows every log of the
    // plan in it, and no log the walk would read there that is neither
    // tracked nor `resting`.
    bool confirms(const std::string& folder, std::span<const DirectoryEntry> entries, const Plan& plan,
                  const LogFileReader::Files& tracked, const LogFileReader::RestingLogs& resting = {}) const;

    // Whether `folder`, now of `status`, is as it was when a listing last
    // confirmed it. A file that comes, goes or is renamed there moves the
    // folder's modification time, so appends to a folder of thousands of
    // logs need no listing of it; a change within the same clock tick is
    // told by its own event.
    bool unchangedSinceConfirmed(const std::string& folder, const FileStatus& status) const;
    void confirmed(const std::string& folder, const FileStatus& status);
    // After a walk, which may have changed what is tracked.
    void forgetConfirmed() { confirmed_.clear(); }

private:
    enum class Verdict { read, ignore, walk };
    Verdict judge(const std::string& path, const LogFileReader::Files& tracked,
                  std::optional<FileStatus>& status) const;
    // Components below the root; nothing when `path` is not strictly below it.
    std::optional<std::vector<std::string_view>> below(std::string_view path) const;
    bool anyTrackedUnder(std::string_view folder, const LogFileReader::Files& tracked) const;

    struct Stamp {
        FileIdentity identity;
        FileTimestamp modified;
        FileTimestamp changed;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stampOf(const FileStatus& status) { return {status.identity(), status.modified, status.changed}; }

    const LogLayout& layout_;
    const FileSystem& fileSystem_;
    std::unordered_map<std::string, Stamp> confirmed_;
};

} // namespace rede
