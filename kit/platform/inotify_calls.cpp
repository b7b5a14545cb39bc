/*
 * Passes watch requests straight to the kernel.
 */
#include "kit/platform/inotify_calls.hpp"

#include <sys/inotify.h>

namespace rede {

int SystemInotifyCalls::addWatch(int fd, const std::string& path, std::uint32_t mask) const {
    // Rewatching an inode returns its existing descriptor with the mask replaced.
    return ::inotify_add_watch(fd, path.c_str(), mask);
}

} // namespace rede
