#pragma once

#include <sys/types.h>

#include "support/scratch_directory.hpp"

#include <string>

namespace rede::test {

// What the kernel says about one thread of this process.
inline std::string taskFile(pid_t thread, const char* name) {
    return readAll("/proc/self/task/" + std::to_string(thread) + "/" + name);
}

// Each time the thread went to sleep; unchanged while it was never woken.
inline long voluntarySwitches(pid_t thread) {
    const auto status = taskFile(thread, "status");
    const auto at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 24));
}

// A wake-up makes the thread runnable before the waking call returns, so a
// thread seen sleeping afterwards has either not been woken or slept again.
inline bool isSleeping(pid_t thread) {
    const auto stat = taskFile(thread, "stat");
    const auto afterName = stat.rfind(')');
    return afterName != std::string::npos && stat.compare(afterName + 2, 1, "S") == 0;
}

} // namespace rede::test
