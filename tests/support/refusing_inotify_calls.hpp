#pragma once

#include "kit/platform/inotify_calls.hpp"

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace rede::test {

// Real inotify, except that chosen folders are refused a watch with a chosen
// errno (ENOSPC: the user's watches are used up; EACCES: not readable), and
// that a test may act just before a watch is asked for. Safe to configure
// while a stream uses it, but for `beforeAsk`, set before the stream starts.
class RefusingInotifyCalls final : public InotifyCalls {
public:
    void refuse(const std::string& path, int error) {
        std::lock_guard lock(mutex_);
        refused_[path] = error;
    }
    void allowAll() {
        std::lock_guard lock(mutex_);
        refused_.clear();
    }
    // Watches asked for `path`, refused or not.
    int asked(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = asked_.find(path);
        return found == asked_.end() ? 0 : found->second;
    }

    // Watches granted for `path`.
    int granted(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = granted_.find(path);
        return found == granted_.end() ? 0 : found->second;
    }

    int addWatch(int fd, const std::string& path, std::uint32_t mask) const override {
        if (beforeAsk) beforeAsk(path);
        std::lock_guard lock(mutex_);
        ++asked_[path];
        if (const auto found = refused_.find(path); found != refused_.end()) {
            errno = found->second;
            return -1;
        }
        const int wd = real_.addWatch(fd, path, mask);
        if (wd >= 0) ++granted_[path];
        return wd;
    }

    // Called with the folder's path before each watch asked for.
    std::function<void(const std::string& path)> beforeAsk;

private:
    SystemInotifyCalls real_;
    mutable std::mutex mutex_;
    std::map<std::string, int> refused_;
    mutable std::map<std::string, int> asked_;
    mutable std::map<std::string, int> granted_;
};

} // namespace rede::test
