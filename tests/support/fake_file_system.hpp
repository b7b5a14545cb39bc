#pragma once

#include "kit/platform/file_system.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace rede::test {

// The real file system with faults injected per path: errors (root cannot
// be denied anything by chmod), short reads, and a changed file identity.
// Faults hold until cleared. Safe to configure while another thread uses it;
// open files keep consulting it.
class FakeFileSystem final : public FileSystem {
public:
    enum class Operation {
        status,        // FileSystem::status
        open,          // FileSystem::open
        list,          // FileSystem::list
        canonicalPath, // FileSystem::canonicalPath
        createDirectories,
        writeAtomically,
        remove,
        fileStatus, // File::status of a file opened at the path
        read,       // File::read of a file opened at the path
    };

    FakeFileSystem();

    void fail(const std::string& path, Operation operation, int error);
    // At most `maximumBytes` per File::read of files opened at `path`.
    void limitReads(const std::string& path, std::size_t maximumBytes);
    // Device, inode and birth time reported for `path` by both status queries.
    void replaceIdentity(const std::string& path, FileIdentity identity);
    void clearFaults();

    // Calls made for `path`, faulty or not.
    int calls(const std::string& path, Operation operation) const;

    Result<FileStatus> status(const std::string& path) const override;
    Result<std::unique_ptr<File>> open(const std::string& path) const override;
    Result<std::vector<DirectoryEntry>> list(const std::string& path) const override;
    Result<std::string> canonicalPath(const std::string& path) const override;
    std::error_code createDirectories(const std::string& path) const override;
    // Every write is durable here: the three-argument form comes to this one.
    using FileSystem::writeAtomically;
    std::error_code writeAtomically(const std::string& path, std::span<const std::byte> bytes) const override;
    std::error_code remove(const std::string& path) const override;

    struct State {
        mutable std::mutex mutex;
        std::map<std::pair<std::string, Operation>, int> failures;
        std::map<std::pair<std::string, Operation>, int> calls;
        std::map<std::string, std::size_t> readLimits;
        std::map<std::string, FileIdentity> identities;

        // Counts the call; the injected errno, if any.
        std::optional<int> enter(const std::string& path, Operation operation);
        FileStatus adjusted(const std::string& path, FileStatus status) const;
        std::optional<std::size_t> readLimit(const std::string& path) const;
    };

private:
    SystemFileSystem real_;
    std::shared_ptr<State> state_;
};

} // namespace rede::test
