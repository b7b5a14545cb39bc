/*
 * Touches memory one write per page, stepping by the page size asked of the system once and then
 * kept.
 */
#include "kit/platform/prefault_pages.hpp"

#include <unistd.h>

#include <cstdint>

namespace rede {

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void prefaultPages(std::byte* from, std::byte* to) {
    const std::uintptr_t page = pageSize();
    // Volatile, so that the compiler cannot drop stores nobody reads.
    volatile std::byte* at = from;
    while (at < to) {
        *at = std::byte{0};
        // Steps to the next page boundary: with 4096-byte pages, 0x1100 goes to 0x2000, then
        // 0x3000.
        at += page - reinterpret_cast<std::uintptr_t>(at) % page;
    }
}

} // namespace rede
