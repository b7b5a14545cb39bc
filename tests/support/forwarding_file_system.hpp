/*
 * Hands each file-system call to the wrapped FileSystem and returns its result unchanged. A
 * derived double overrides the calls it watches and reaches the real one through inner().
 */
#pragma once

#include "kit/platform/file_system.hpp"

namespace rede::test {

// Passes every call to another file system; test doubles override what they watch.
class ForwardingFileSystem : public FileSystem {
public:
    // Keeps a reference, so the wrapped file system must outlive this object.
    explicit ForwardingFileSystem(const FileSystem& inner) : inner_(inner) {}

    Result<FileStatus> status(const std::string& p) const override { return inner_.status(p); }
    Result<std::unique_ptr<File>> open(const std::string& p) const override { return inner_.open(p); }
    Result<std::vector<DirectoryEntry>> list(const std::string& p) const override { return inner_.list(p); }
    Result<std::string> canonicalPath(const std::string& p) const override { return inner_.canonicalPath(p); }
    std::error_code createDirectories(const std::string& p) const override { return inner_.createDirectories(p); }
    std::error_code writeAtomically(const std::string& p, std::span<const std::byte> b) const override {
        return inner_.writeAtomically(p, b);
    }
    // Forwarded apart from the two-argument form, so the caller's durability reaches the wrapped
    // file system; a double that watches writes has to override both.
    std::error_code writeAtomically(const std::string& p, std::span<const std::byte> b,
                                    Durability durability) const override {
        return inner_.writeAtomically(p, b, durability);
    }
    std::error_code remove(const std::string& p) const override { return inner_.remove(p); }

protected:
    const FileSystem& inner() const { return inner_; }

private:
    const FileSystem& inner_;
};

} // namespace rede::test
