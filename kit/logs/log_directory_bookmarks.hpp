#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/platform/coded_error.hpp"
#include "kit/platform/file_system.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rede {

// Lasting, read-only grants of the agents' log folders: one bookmark file per
// agent ("codex.bookmark", …) holding the folder's canonical path. Linux
// cannot find a folder again by identity, so a folder that was moved fails to
// restore rather than silently pointing elsewhere.
class LogDirectoryBookmarks {
public:
    using Begin = std::function<bool(const std::string& path)>;
    using End = std::function<void(const std::string& path)>;

    enum class AccessErrorCode : std::uint8_t { notDirectory, accessDenied };
    class AccessError : public CodedError<AccessError, AccessErrorCode> {
    public:
        using enum AccessErrorCode;
        using CodedError::CodedError;
        static constexpr std::string_view name(Code code) noexcept {
            return code == notDirectory ? "notDirectory" : "accessDenied";
        }
    };

    // Holds a folder's access open; ends it exactly once, when released.
    class Grant {
    public:
        Grant(std::string url, std::function<void()> end) : url_(std::move(url)), end_(std::move(end)) {}
        Grant(Grant&& other) noexcept : url_(std::move(other.url_)), end_(std::exchange(other.end_, nullptr)) {}
        Grant& operator=(Grant&& other) noexcept {
            if (this != &other) {
                release();
                url_ = std::move(other.url_);
                end_ = std::exchange(other.end_, nullptr);
            }
            return *this;
        }
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;
        ~Grant() { release(); }

        const std::string& url() const { return url_; }

    private:
        void release() {
            if (auto end = std::exchange(end_, nullptr)) end();
        }
        std::string url_;
        std::function<void()> end_;
    };

    // What a bookmark file resolves to.
    struct Resolved {
        std::string path;
        bool stale = false; // written in an older form; rewrite it
    };

    LogDirectoryBookmarks(std::string directory, Begin begin, End end, const FileSystem& fileSystem);

    const std::string& directory() const { return directory_; }
    const FileSystem& fileSystem() const { return fileSystem_; }
    std::string fileFor(Agent agent) const;

    bool hasBookmark(Agent agent) const;
    // Throws std::system_error.
    void write(const std::vector<std::uint8_t>& data, Agent agent) const;
    // Throws AccessError or std::system_error.
    Grant grant(const std::string& url) const;
    Grant save(const std::string& url, Agent agent) const;
    std::optional<Grant> restore(Agent agent) const;
    void remove(Agent agent) const;

    // The bookmark of a folder: its canonical path. Throws std::system_error.
    std::vector<std::uint8_t> makeBookmark(const std::string& url) const;
    // An absolute path without NUL bytes; a path not in its shortest form
    // (".", "..", doubled or trailing "/") is stale. Throws std::system_error.
    static Resolved resolveBookmark(const std::vector<std::uint8_t>& data);

private:
    std::string directory_;
    Begin begin_;
    End end_;
    const FileSystem& fileSystem_;
};

} // namespace rede
