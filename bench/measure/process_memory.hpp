#pragma once

#include <malloc.h>
#include <unistd.h>

#include <fstream>

namespace rede {

// The resident set of this process now, in KiB.
inline long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The heap in use, in KiB: what malloc handed out, large mappings included.
inline double heapKiB() {
    const auto heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd) / 1024;
}

} // namespace rede
