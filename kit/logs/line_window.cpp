#include "kit/logs/line_window.hpp"

#include "kit/platform/prefault_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace rede {

std::size_t LineWindow::alignedStart(const std::uint8_t* base, std::size_t held) {
    const auto end = reinterpret_cast<std::uintptr_t>(base) + held;
    return (readAlignment - end % readAlignment) % readAlignment;
}

std::span<std::uint8_t> LineWindow::room(std::size_t count) {
    const std::size_t heldBytes = end_ - begin_;
    if (heldBytes == 0) begin_ = end_ = alignedStart(data_.get(), 0);
    // Moving a short line costs less than reading into bytes out of the cache.
    const bool pastKept = end_ + count + padding_ > keptCapacity_ && heldBytes <= keptCapacity_ / 4;
    if (end_ + count + padding_ > capacity_ || pastKept) {
        std::size_t start = alignedStart(data_.get(), heldBytes);
        if (start + heldBytes + count + padding_ <= capacity_) {
            std::memmove(data_.get() + start, data_.get() + begin_, heldBytes);
        } else {
            const std::size_t needed = heldBytes + count + padding_;
            const std::size_t capacity = (needed <= keptCapacity_      ? keptCapacity_
                                          : needed <= largestCapacity_ ? largestCapacity_
                                                                       : std::bit_ceil(needed)) +
                                         readAlignment;
            // Not zeroed: only bytes just read are looked at, and the spare bytes may hold anything.
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            start = alignedStart(grown.get(), heldBytes);
            if (heldBytes) std::memcpy(grown.get() + start, data_.get() + begin_, heldBytes);
            data_ = std::move(grown);
            capacity_ = capacity;
            written_ = start + heldBytes;
        }
        begin_ = start;
        end_ = start + heldBytes;
    }
    touch(end_ + count + padding_);
    return {data_.get() + end_, count};
}

// Pages below `written_` are mapped already.
void LineWindow::touch(std::size_t until) {
    if (until <= written_) return;
    auto* const base = reinterpret_cast<std::byte*>(data_.get());
    prefaultPages(base + written_, base + until);
    written_ = until;
}

void LineWindow::fit(std::size_t bytes) {
    const std::size_t reach = end_ + bytes + padding_;
    if (written_ <= keptCapacity_ || written_ / 2 <= reach) return;
    // Freeing the buffer instead would make the allocator keep the next big
    // blocks in its heaps, where freed pages stay resident; whole pages of
    // this buffer past everything held and kept go back, and read as zeros.
    const std::uintptr_t page = pageSize();
    const auto base = reinterpret_cast<std::uintptr_t>(data_.get());
    const std::uintptr_t from = (base + std::max(keptCapacity_, end_ + padding_) + page - 1) & ~(page - 1);
    // To the end: a buffer the allocator took from its heap may hold pages
    // left resident by earlier blocks beyond what this one wrote.
    const std::uintptr_t to = (base + capacity_) & ~(page - 1);
    if (to <= from) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    written_ = from - base;
}

void LineWindow::releaseMemory() {
    if (capacity_ > keptCapacity_ + readAlignment && begin_ == end_) {
        data_.reset();
        capacity_ = 0;
        written_ = 0;
    }
}

} // namespace rede
