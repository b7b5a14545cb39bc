#pragma once

#include "kit/platform/date.hpp"
#include "kit/platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace rede {

enum class FileType { unknown, regular, directory, symbolicLink, other };

struct FileTimestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    Date date() const { return Date::fromUnix(static_cast<double>(seconds) + nanoseconds / 1e9); }
    friend bool operator==(const FileTimestamp&, const FileTimestamp&) = default;
};

// What makes a file the same file: Linux hands a freed inode number to the
// next file at once, so the birth time, where the file system keeps one,
// tells a replacement from the original.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<FileTimestamp> birth;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
    FileType type = FileType::unknown;
    std::uint64_t device = 0; // makedev(major, minor)
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    FileTimestamp modified;
    FileTimestamp changed;
    std::optional<FileTimestamp> birth; // absent when the file system does not report it

    FileIdentity identity() const { return FileIdentity{device, inode, birth}; }
};

// Whether an atomic write must also survive a crash of the machine.
enum class Durability : std::uint8_t {
    durable, // flushed to the disk before it replaces the old file
    relaxed, // not flushed: after a crash the file may be empty or torn, never while running
};

struct DirectoryEntry {
    std::string name;
    FileType type = FileType::unknown; // of the entry itself, links not followed
};

// An open file, closed when the handle goes away.
class File {
public:
    virtual ~File() = default;
    virtual Result<FileStatus> status() const = 0;
    // Reads at `offset` without moving any file position; 0 bytes at the end.
    // May return fewer bytes than asked for before the end.
    virtual Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) const = 0;
};

// File access without following symbolic links. Failures carry errno in the
// generic category.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The entry itself, a symbolic link included.
    virtual Result<FileStatus> status(const std::string& path) const = 0;
    // Read-only, non-blocking, refusing a symbolic link as the last component.
    virtual Result<std::unique_ptr<File>> open(const std::string& path) const = 0;
    // Entries other than "." and "..", hidden ones included, in no order.
    virtual Result<std::vector<DirectoryEntry>> list(const std::string& path) const = 0;
    // Absolute, with every symbolic link resolved; the entry must exist.
    virtual Result<std::string> canonicalPath(const std::string& path) const = 0;

    // Creates the folder and its missing parents, owner-only (0700).
    virtual std::error_code createDirectories(const std::string& path) const = 0;
    // Replaces `path` at once by a file that is owner-only (0600) from its
    // creation: a new file beside it, written, flushed and renamed over it.
    virtual std::error_code writeAtomically(const std::string& path, std::span<const std::byte> bytes) const = 0;
    // The same; a file system that cannot skip the flush writes durably.
    virtual std::error_code writeAtomically(const std::string& path, std::span<const std::byte> bytes,
                                            Durability durability) const {
        (void)durability;
        return writeAtomically(path, bytes);
    }
    // Removes a file, a link or a folder with everything below it. A path
    // that does not exist is an error (ENOENT).
    virtual std::error_code remove(const std::string& path) const = 0;
};

class SystemFileSystem final : public FileSystem {
public:
    Result<FileStatus> status(const std::string& path) const override;
    Result<std::unique_ptr<File>> open(const std::string& path) const override;
    Result<std::vector<DirectoryEntry>> list(const std::string& path) const override;
    Result<std::string> canonicalPath(const std::string& path) const override;
    std::error_code createDirectories(const std::string& path) const override;
    std::error_code writeAtomically(const std::string& path, std::span<const std::byte> bytes) const override;
    std::error_code writeAtomically(const std::string& path, std::span<const std::byte> bytes,
                                    Durability durability) const override;
    std::error_code remove(const std::string& path) const override;
};

} // namespace rede
