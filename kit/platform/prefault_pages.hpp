#pragma once

#include <cstddef>

namespace rede {

std::size_t pageSize();

// Writes a zero byte into every page of [from, to), so that the pages are
// mapped before the kernel or other threads write there. A fault taken inside
// the kernel's copy into a read buffer waits for the process's memory-map
// lock, which every other thread's mmap, munmap and mprotect holds
// exclusively; a fault from a write here takes only its own area's lock, and
// threads can take the faults of one large block side by side. The bytes
// written must be ones nobody reads before they are written again.
void prefaultPages(std::byte* from, std::byte* to);

} // namespace rede
