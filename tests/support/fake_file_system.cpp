/*
 * Forwards file operations to the real file system after asking a shared State whether a fault is
 * set for that path and operation. An injected error is returned before the real call, so nothing
 * on disk changes. Opened files are wrapped in FakeFile, which holds the same State and asks it
 * again on its own status and read calls. One mutex in State guards the faults and the call
 * counts.
 */
#include "fake_file_system.hpp"

#include <algorithm>

namespace rede::test {

namespace {

// Shares ownership of the State, so a fault set after opening still takes effect and the file may
// outlive the FakeFileSystem that opened it.
class FakeFile final : public File {
public:
    FakeFile(std::unique_ptr<File> real, std::string path, std::shared_ptr<FakeFileSystem::State> state)
        : real_(std::move(real)), path_(std::move(path)), state_(std::move(state)) {}

    Result<FileStatus> status() const override {
        if (const auto error = state_->enter(path_, FakeFileSystem::Operation::fileStatus)) return errnoError(*error);
        auto status = real_->status();
        if (!status) return status;
        // Passes through the same identity override as the query by path, so both report one
        // identity.
        return state_->adjusted(path_, std::move(*status));
    }

    Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) const override {
        if (const auto error = state_->enter(path_, FakeFileSystem::Operation::read)) return errnoError(*error);
        // Shortens the buffer, not the file: with a limit of 4, a 10-byte buffer receives at most
        // 4 bytes and the caller must read again from the next offset.
        if (const auto limit = state_->readLimit(path_)) into = into.first(std::min(into.size(), *limit));
        return real_->read(offset, into);
    }

private:
    std::unique_ptr<File> real_;
    std::string path_;
    std::shared_ptr<FakeFileSystem::State> state_;
};

} // namespace

// Every faultable call comes through here first. It counts before looking for a fault, so failed
// calls are counted too.
std::optional<int> FakeFileSystem::State::enter(const std::string& path, Operation operation) {
    std::lock_guard lock(mutex);
    // The path is compared as text, so another spelling of the same file neither meets the fault
    // nor adds to the count.
    const auto key = std::make_pair(path, operation);
    ++calls[key];
    const auto found = failures.find(key);
    if (found == failures.end()) return std::nullopt;
    return found->second;
}

// Replaces only device, inode and birth time; the other fields stay as the real file reports them.
FileStatus FakeFileSystem::State::adjusted(const std::string& path, FileStatus status) const {
    std::lock_guard lock(mutex);
    const auto found = identities.find(path);
    if (found != identities.end()) {
        status.device = found->second.device;
        status.inode = found->second.inode;
        status.birth = found->second.birth;
    }
    return status;
}

std::optional<std::size_t> FakeFileSystem::State::readLimit(const std::string& path) const {
    std::lock_guard lock(mutex);
    const auto found = readLimits.find(path);
    if (found == readLimits.end()) return std::nullopt;
    return found->second;
}

FakeFileSystem::FakeFileSystem() : state_(std::make_shared<State>()) {}

void FakeFileSystem::fail(const std::string& path, Operation operation, int error) {
    std::lock_guard lock(state_->mutex);
    // A second fault for the same path and operation replaces the first.
    state_->failures[{path, operation}] = error;
}

void FakeFileSystem::limitReads(const std::string& path, std::size_t maximumBytes) {
    std::lock_guard lock(state_->mutex);
    state_->readLimits[path] = maximumBytes;
}

void FakeFileSystem::replaceIdentity(const std::string& path, FileIdentity identity) {
    std::lock_guard lock(state_->mutex);
    state_->identities[path] = std::move(identity);
}

// Call counts are kept, so a test can go on counting across a change of faults.
void FakeFileSystem::clearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
    state_->readLimits.clear();
    state_->identities.clear();
}

int FakeFileSystem::calls(const std::string& path, Operation operation) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->calls.find({path, operation});
    // A path that was never asked for counts as 0, without adding an entry.
    return found == state_->calls.end() ? 0 : found->second;
}

Result<FileStatus> FakeFileSystem::status(const std::string& path) const {
    if (const auto error = state_->enter(path, Operation::status)) return errnoError(*error);
    auto status = real_.status(path);
    if (!status) return status;
    return state_->adjusted(path, std::move(*status));
}

Result<std::unique_ptr<File>> FakeFileSystem::open(const std::string& path) const {
    if (const auto error = state_->enter(path, Operation::open)) return errnoError(*error);
    auto file = real_.open(path);
    if (!file) return file.error();
    // The wrapper keeps the path as the caller wrote it, so faults for the open file must use that
    // same text.
    return std::unique_ptr<File>(std::make_unique<FakeFile>(std::move(*file), path, state_));
}

Result<std::vector<DirectoryEntry>> FakeFileSystem::list(const std::string& path) const {
    if (const auto error = state_->enter(path, Operation::list)) return errnoError(*error);
    return real_.list(path);
}

Result<std::string> FakeFileSystem::canonicalPath(const std::string& path) const {
    if (const auto error = state_->enter(path, Operation::canonicalPath)) return errnoError(*error);
    return real_.canonicalPath(path);
}

std::error_code FakeFileSystem::createDirectories(const std::string& path) const {
    if (const auto error = state_->enter(path, Operation::createDirectories)) return errnoError(*error);
    return real_.createDirectories(path);
}

std::error_code FakeFileSystem::writeAtomically(const std::string& path, std::span<const std::byte> bytes) const {
    // Fails before the real write begins, so an existing file keeps its old contents.
    if (const auto error = state_->enter(path, Operation::writeAtomically)) return errnoError(*error);
    return real_.writeAtomically(path, bytes);
}

std::error_code FakeFileSystem::remove(const std::string& path) const {
    if (const auto error = state_->enter(path, Operation::remove)) return errnoError(*error);
    return real_.remove(path);
}

} // namespace rede::test
