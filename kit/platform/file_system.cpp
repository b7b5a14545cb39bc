/*
 * Implements file access directly on Linux system calls and returns a failing call's errno as the
 * error. Status queries by path, by open descriptor and for listed entries share one statx helper.
 * An opened file keeps its own descriptor, so later reads and status calls stay with that file
 * even when its path is renamed or replaced. Writes go to a temporary file beside the target,
 * which takes the target's name only after every earlier step has succeeded.
 */
#include "kit/platform/file_system.hpp"

#include "kit/platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace rede {

namespace {

constexpr unsigned statxMask = STATX_BASIC_STATS | STATX_BTIME;

FileType typeOfMode(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return FileType::regular;
    case S_IFDIR:
        return FileType::directory;
    case S_IFLNK:
        return FileType::symbolicLink;
    default:
        return FileType::other;
    }
}

FileTimestamp timestampOf(const struct statx_timestamp& t) {
    return FileTimestamp{static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

FileStatus statusOf(const struct statx& s) {
    FileStatus status;
    // The kernel sets a bit in stx_mask for each field it filled in. Without the type bit the type
    // stays unknown, and without the birth bit the birth time stays absent instead of reading as
    // zero.
    if (s.stx_mask & STATX_TYPE) status.type = typeOfMode(s.stx_mode);
    status.device = makedev(s.stx_dev_major, s.stx_dev_minor);
    status.inode = s.stx_ino;
    status.size = s.stx_size;
    status.modified = timestampOf(s.stx_mtime);
    status.changed = timestampOf(s.stx_ctime);
    if (s.stx_mask & STATX_BTIME) status.birth = timestampOf(s.stx_btime);
    return status;
}

Result<FileStatus> statxAt(int dirFd, const char* path, int flags) {
    struct statx s {};
    if (::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, statxMask, &s) != 0) return lastErrno();
    return statusOf(s);
}

class SystemFile final : public File {
public:
    explicit SystemFile(UniqueFd fd) : fd_(std::move(fd)) {}

    // With AT_EMPTY_PATH and an empty path, statx describes the descriptor itself, so no path is
    // looked up again.
    Result<FileStatus> status() const override { return statxAt(fd_.get(), "", AT_EMPTY_PATH); }

    Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) const override {
        for (;;) {
            const auto got = ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            // A signal that arrives before any data was read gives EINTR, which is no fault of the
            // file: try again.
            if (errno != EINTR) return lastErrno();
        }
    }

private:
    UniqueFd fd_;
};

std::error_code writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const auto wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return lastErrno();
        }
        // write may take fewer bytes than offered: if it accepts 4 of 10, the next round offers
        // the remaining 6.
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
}

} // namespace

Result<FileStatus> SystemFileSystem::status(const std::string& path) const {
    return statxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<std::unique_ptr<File>> SystemFileSystem::open(const std::string& path) const {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. A symbolic link
    // as the last component fails with ELOOP.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return lastErrno();
    return std::unique_ptr<File>(std::make_unique<SystemFile>(std::move(fd)));
}

Result<std::vector<DirectoryEntry>> SystemFileSystem::list(const std::string& path) const {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return lastErrno();
    // getdents64 on the descriptor itself: a DIR stream would cost three more
    // system calls per folder, and every scan lists every folder.
    alignas(struct dirent64) std::array<std::byte, 32 * 1024> buffer;
    std::vector<DirectoryEntry> entries;
    for (;;) {
        const ssize_t filled = ::getdents64(fd.get(), buffer.data(), buffer.size());
        if (filled < 0) return lastErrno();
        if (filled == 0) break;
        // One call returns several records of varying length, each giving its own size in
        // d_reclen. The position moves on before the name is checked, so skipping "." or ".."
        // cannot loop on the same record.
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            FileType type;
            switch (entry->d_type) {
            case DT_REG:
                type = FileType::regular;
                break;
            case DT_DIR:
                type = FileType::directory;
                break;
            case DT_LNK:
                type = FileType::symbolicLink;
                break;
            case DT_UNKNOWN: {
                // Some file systems leave the type to a status query.
                const auto status = statxAt(fd.get(), entry->d_name, AT_SYMLINK_NOFOLLOW);
                // An entry that vanished since it was read, or cannot be queried, is still listed,
                // with its type unknown.
                type = status ? status->type : FileType::unknown;
                break;
            }
            default:
                type = FileType::other;
                break;
            }
            entries.push_back(DirectoryEntry{std::string(name), type});
        }
    }
    return entries;
}

Result<std::string> SystemFileSystem::canonicalPath(const std::string& path) const {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return lastErrno();
    return std::string(resolved.get());
}

std::error_code SystemFileSystem::createDirectories(const std::string& path) const {
    if (path.empty()) return errnoError(ENOENT);
    std::size_t end = 0;
    while (end != std::string::npos) {
        // Each round takes the path up to the next slash: "/a/b" gives "/a", then the whole path
        // once no slash is left. Searching from end + 1 passes over a leading slash, and prefixes
        // ending in a slash, as from "/a//b", are skipped.
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return lastErrno();
        struct stat existing {};
        // EEXIST also comes back for a plain file, so the type is checked. stat follows links, so
        // a symbolic link to a folder is accepted as a parent.
        if (::stat(prefix.c_str(), &existing) != 0) return lastErrno();
        if (!S_ISDIR(existing.st_mode)) return errnoError(ENOTDIR);
    }
    return {};
}

std::error_code SystemFileSystem::writeAtomically(const std::string& path, std::span<const std::byte> bytes) const {
    return writeAtomically(path, bytes, Durability::durable);
}

std::error_code SystemFileSystem::writeAtomically(const std::string& path, std::span<const std::byte> bytes,
                                                  Durability durability) const {
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // "/d/cfg" is written as "/d/.cfg." plus six random characters, a bare "cfg" as "./.cfg." plus
    // six. A path ending in a slash names no file and fails.
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return errnoError(EISDIR);

    // mkostemp creates with O_EXCL and mode 0600.
    std::string temporary = directory + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return lastErrno();

    auto error = writeAll(fd.get(), bytes);
    // The flush has to come before the rename; otherwise a crash could leave the new name on data
    // that never reached the disk.
    if (!error && durability == Durability::durable && ::fsync(fd.get()) != 0) error = lastErrno();
    // close can report a write error that surfaced late, so its result is checked while the old
    // file is still in place.
    if (!error && ::close(fd.release()) != 0) error = lastErrno();
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = lastErrno();
    // Whichever step failed, the target has not been replaced, and only the temporary file needs
    // clearing away.
    if (error) ::unlink(temporary.c_str());
    return error;
}

std::error_code SystemFileSystem::remove(const std::string& path) const {
    struct stat existing {};
    // remove_all treats a missing path as success, so this check supplies the ENOENT. lstat looks
    // at the link itself, so a dangling link can still be removed.
    if (::lstat(path.c_str(), &existing) != 0) return lastErrno();
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error;
}

} // namespace rede
