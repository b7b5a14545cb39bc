#pragma once

#include <cstdint>
#include <string>

namespace rede {

// The inotify call that can be refused for one folder and not another, so
// tests can run out of watches or permissions for chosen folders.
class InotifyCalls {
public:
    virtual ~InotifyCalls() = default;
    // inotify_add_watch(2): a watch descriptor, or -1 with errno set.
    virtual int addWatch(int fd, const std::string& path, std::uint32_t mask) const = 0;
};

class SystemInotifyCalls final : public InotifyCalls {
public:
    int addWatch(int fd, const std::string& path, std::uint32_t mask) const override;
};

} // namespace rede
