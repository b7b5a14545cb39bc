/*
 * Decides for each file-system event whether a scan can be narrowed to the logs named, and gives
 * up on the whole batch at the first event it cannot settle. plan() drops events beside the root
 * and hands the other paths to judge(), which holds them against the layout before it asks the
 * file system for a status. The folders of a finished plan are then checked by confirms() with a
 * listing, or by unchangedSinceConfirmed() with a status. The stamps those statuses are compared
 * with are the only state kept between calls; confirms() does not record one itself, confirmed()
 * does.
 */
#include "kit/logs/targeted_rescan.hpp"

#include "kit/platform/path.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace rede {

namespace {

// An empty name counts as hidden, which also keeps front() off an empty view.
bool hidden(std::string_view name) { return name.empty() || name.front() == '.'; }

std::string_view parentOf(std::string_view path) { return path.substr(0, path.rfind('/')); }

} // namespace

TargetedRescan::TargetedRescan(const LogLayout& layout, const FileSystem& fileSystem)
    : layout_(layout), fileSystem_(fileSystem) {}

std::optional<std::vector<std::string_view>> TargetedRescan::below(std::string_view path) const {
    const std::string_view root = layout_.root();
    // The size test guarantees a byte at root.size() and at least one after it. The slash test
    // keeps /logs2/a from passing as below /logs.
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = path.substr(root.size() + 1);
    for (;;) {
        const auto slash = rest.find('/');
        // The parts are views into the caller's path, and judge() relies on that to measure folder
        // prefixes. A doubled slash yields an empty part.
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

bool TargetedRescan::anyTrackedUnder(std::string_view folder, const LogFileReader::Files& tracked) const {
    return std::any_of(tracked.begin(), tracked.end(), [&](const auto& entry) {
        const std::string& path = entry.first;
        return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
    });
}

TargetedRescan::Verdict TargetedRescan::judge(const std::string& path, const LogFileReader::Files& tracked,
                                              std::optional<FileStatus>& status) const {
    const auto parts = below(path);
    if (!parts) return Verdict::walk; // the root itself, or above it
    // Below a folder the walk never lists, nothing changes what it finds.
    std::size_t depth = 0;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string_view part = (*parts)[i];
        if (part.empty()) return Verdict::walk;
        // The prefix of path that ends with this part. With root /r, the path /r/a/b/c tests /r/a
        // at depth 1 and /r/a/b at depth 2, which leaves depth 3 for the last component.
        const std::string_view folder(path.data(), static_cast<std::size_t>(part.end() - path.data()));
        if (hidden(part) || !layout_.entersFolder(folder, ++depth)) return Verdict::ignore;
    }
    ++depth;
    if (hidden(parts->back())) return Verdict::ignore;

    if (tracked.contains(path)) {
        // A log that went, or became something else, leaves the walk's set.
        auto current = fileSystem_.status(path);
        if (!current || current->type != FileType::regular) return Verdict::walk;
        status = *current;
        return Verdict::read;
    }
    if (layout_.readsFile(path, depth)) return Verdict::walk; // a new log, or a folder of that name
    // Asked before the status query, so a folder that held tracked logs calls for a walk even when
    // it is already gone.
    if (!layout_.entersFolder(path, depth)) return Verdict::ignore;
    // A file beside the logs, or a folder the walk enters: only the second
    // can change what it finds.
    if (anyTrackedUnder(path, tracked)) return Verdict::walk;
    const auto current = fileSystem_.status(path);
    // An entry that is gone and had no tracked log below it changes nothing. Any other error
    // leaves its kind open, so the walk has to find out.
    if (!current) return current.error().value() == ENOENT ? Verdict::ignore : Verdict::walk;
    return current->type == FileType::directory ? Verdict::walk : Verdict::ignore;
}

std::optional<TargetedRescan::Plan> TargetedRescan::plan(std::span<const FileSystemEvent> events,
                                                         const LogFileReader::Files& tracked) const {
    Plan out;
    std::unordered_set<std::string_view> named;
    for (const auto& event : events) {
        const std::string_view root = layout_.root();
        const bool inside =
            event.path.size() > root.size() && event.path.starts_with(root) && event.path[root.size()] == '/';
        // The root must continue with a slash right after the event's path: for /home/u/logs,
        // /home/u is above it and /home/u/lo is not. The path "/" ends in its own slash and needs
        // a case of its own.
        const bool above = root.size() > event.path.size() && root.starts_with(event.path) &&
                           (event.path == "/" || root[event.path.size()] == '/');
        if (!inside && !above && event.path != root) continue; // beside the root
        // Tested before the duplicate check, so a repeated path that carries this flag still
        // forces a walk.
        if (event.mustScanSubdirectories) return std::nullopt;
        if (named.contains(event.path)) continue;
        std::optional<FileStatus> status;
        switch (judge(event.path, tracked, status)) {
        case Verdict::walk:
            return std::nullopt;
        case Verdict::ignore:
            break;
        case Verdict::read:
            out.logs.push_back({event.path, *status});
            named.insert(event.path);
            break;
        }
    }
    // A separate pass, because the set holds views into the paths in out.logs, and a push_back
    // there could move those strings.
    std::unordered_set<std::string_view> folders;
    for (const auto& log : out.logs) {
        const std::string_view folder = parentOf(log.path);
        if (folders.insert(folder).second) out.folders.emplace_back(folder);
    }
    return out;
}

bool TargetedRescan::confirms(const std::string& folder, std::span<const DirectoryEntry> entries, const Plan& plan,
                              const LogFileReader::Files& tracked, const LogFileReader::RestingLogs& resting) const {
    // Of the folder's files: one more than the folder's own components below the root.
    std::size_t depth = 1;
    // Must give the same depth judge() reaches for a file in this folder. With root /r, files in
    // /r have depth 1 and files in /r/a/b have 2 plus one slash, so 3.
    if (folder != layout_.root()) {
        depth = 2;
        for (std::size_t at = layout_.root().size() + 1; at < folder.size(); ++at) depth += folder[at] == '/';
    }
    std::size_t expected = 0;
    for (const auto& log : plan.logs) expected += parentOf(log.path) == folder;
    std::size_t found = 0;
    std::string path;
    for (const auto& entry : entries) {
        if (hidden(entry.name) || entry.type == FileType::directory) continue;
        // It might be a log or a folder, so the listing proves nothing.
        if (entry.type == FileType::unknown) return false;
        if (entry.type != FileType::regular) continue;
        path = joinPath(folder, entry.name);
        if (!layout_.readsFile(path, depth)) continue;
        // A log no event told of yet; one at rest would be read only if an event named it.
        if (!tracked.contains(path) && !resting.contains(path)) return false;
        found += std::any_of(plan.logs.begin(), plan.logs.end(), [&](const Log& log) { return log.path == path; });
    }
    // Falls short when a log of the plan has left the folder since its status was taken.
    return found == expected;
}

bool TargetedRescan::unchangedSinceConfirmed(const std::string& folder, const FileStatus& status) const {
    const auto found = confirmed_.find(folder);
    // The stamp holds the folder's identity besides both times, so matching times alone do not
    // suffice.
    return found != confirmed_.end() && status.type == FileType::directory && found->second == stampOf(status);
}

void TargetedRescan::confirmed(const std::string& folder, const FileStatus& status) {
    if (status.type == FileType::directory) confirmed_.insert_or_assign(folder, stampOf(status));
}

} // namespace rede
