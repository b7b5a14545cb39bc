/*
 * Remembers each agent's log folder as a small file holding a path, and hands out scoped access to
 * that folder. Saving opens access, then writes the folder's canonical path; restoring reads the
 * path back, normalizes it, opens access and rewrites the file if its text was not in normal form.
 * Both go through the same grant step, so a folder is checked to exist and be a directory before
 * its access reaches the caller.
 */
#include "kit/logs/log_directory_bookmarks.hpp"

#include "kit/platform/path.hpp"

#include <algorithm>
#include <system_error>

namespace rede {

namespace {

[[noreturn]] void fail(std::error_code error, const char* what) { throw std::system_error(error, what); }

std::span<const std::byte> asBytes(const std::vector<std::uint8_t>& data) {
    return std::as_bytes(std::span(data.data(), data.size()));
}

} // namespace

// Only a reference to the file system is kept, so it must outlive this object.
LogDirectoryBookmarks::LogDirectoryBookmarks(std::string directory, Begin begin, End end, const FileSystem& fileSystem)
    : directory_(std::move(directory)), begin_(std::move(begin)), end_(std::move(end)), fileSystem_(fileSystem) {}

std::string LogDirectoryBookmarks::fileFor(Agent agent) const {
    return joinPath(directory_, std::string(rawValue(agent)) + ".bookmark");
}

// Looks at neither type nor content, so restore() can still throw when this is true.
bool LogDirectoryBookmarks::hasBookmark(Agent agent) const { return fileSystem_.status(fileFor(agent)).ok(); }

void LogDirectoryBookmarks::write(const std::vector<std::uint8_t>& data, Agent agent) const {
    if (auto error = fileSystem_.createDirectories(directory_)) fail(error, "bookmark folder");
    if (auto error = fileSystem_.writeAtomically(fileFor(agent), asBytes(data))) fail(error, "bookmark file");
}

LogDirectoryBookmarks::Grant LogDirectoryBookmarks::grant(const std::string& url) const {
    if (!begin_(url)) throw AccessError(AccessError::accessDenied);
    // Built right after access begins, so each later throw ends it. The callback owns copies of
    // the function and path, letting a grant outlive this object.
    Grant granted(url, [end = end_, url] { end(url); });
    auto status = fileSystem_.status(url);
    if (!status) fail(status.error(), "log folder"); // the grant's release ends the access
    if (status->type != FileType::directory) throw AccessError(AccessError::notDirectory);
    return granted;
}

LogDirectoryBookmarks::Grant LogDirectoryBookmarks::save(const std::string& url, Agent agent) const {
    Grant granted = grant(url);
    // If this throws, the local grant is destroyed and access ends.
    write(makeBookmark(url), agent);
    return granted;
}

std::optional<LogDirectoryBookmarks::Grant> LogDirectoryBookmarks::restore(Agent agent) const {
    const std::string file = fileFor(agent);
    auto status = fileSystem_.status(file);
    if (!status) {
        // Only a missing file means nothing was saved; other failures throw.
        if (status.error().value() == ENOENT) return std::nullopt;
        fail(status.error(), "bookmark file");
    }
    if (status->type != FileType::regular) fail(std::make_error_code(std::errc::invalid_argument), "bookmark file");
    auto handle = fileSystem_.open(file);
    if (!handle) fail(handle.error(), "bookmark file");
    std::vector<std::uint8_t> data(status->size);
    std::size_t done = 0;
    while (done < data.size()) {
        auto n = (*handle)->read(done, std::as_writable_bytes(std::span(data)).subspan(done));
        if (!n) fail(n.error(), "bookmark file");
        // The file got shorter after its size was taken; the resize below drops the unread tail.
        if (*n == 0) break;
        done += *n;
    }
    data.resize(done);

    const Resolved resolved = resolveBookmark(data);
    Grant granted = grant(resolved.path);
    if (resolved.stale) write(makeBookmark(resolved.path), agent);
    return granted;
}

void LogDirectoryBookmarks::remove(Agent agent) const {
    const std::string file = fileFor(agent);
    if (!fileSystem_.status(file)) return;
    if (auto error = fileSystem_.remove(file)) fail(error, "bookmark file");
}

std::vector<std::uint8_t> LogDirectoryBookmarks::makeBookmark(const std::string& url) const {
    auto canonical = fileSystem_.canonicalPath(url);
    if (!canonical) fail(canonical.error(), "log folder");
    return {canonical->begin(), canonical->end()};
}

// Works on the text alone, without touching the disk: "/var//log/./x/" becomes "/var/log/x" and is
// stale, while "/" stays "/" and is not.
LogDirectoryBookmarks::Resolved LogDirectoryBookmarks::resolveBookmark(const std::vector<std::uint8_t>& data) {
    const std::string text(data.begin(), data.end());
    const auto invalid = std::make_error_code(std::errc::invalid_argument);
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) fail(invalid, "bookmark");

    Resolved out;
    out.path.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/') ++i;
        const std::size_t end = std::min(text.find('/', i), text.size());
        const std::string_view part(text.data() + i, end - i);
        i = end;
        if (part.empty() || part == ".") continue;
        // Refused, not folded: after a symbolic link, removing the previous component could name
        // another folder.
        if (part == "..") fail(invalid, "bookmark");
        out.path += '/';
        out.path += part;
    }
    if (out.path.empty()) out.path = "/";
    out.stale = out.path != text;
    return out;
}

} // namespace rede
