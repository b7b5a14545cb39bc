#include "kit/logs/line_window.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rede {

std::span<std::uint8_t> LineWindow::room(std::size_t count) {
    // Moving a short line costs less than reading into bytes out of the cache.
    const bool pastKept = end_ + count + padding_ > keptCapacity_ && end_ - begin_ <= keptCapacity_ / 4;
    if (capacity_ - end_ < count + padding_ || pastKept) {
        const std::size_t heldBytes = end_ - begin_;
        const std::size_t needed = heldBytes + count + padding_;
        if (needed <= capacity_) {
            std::memmove(data_.get(), data_.get() + begin_, heldBytes);
        } else {
            const std::size_t capacity = needed <= keptCapacity_     ? keptCapacity_
                                         : needed <= largestCapacity_ ? largestCapacity_
                                                                      : std::bit_ceil(needed);
            // Not zeroed: only bytes just read are looked at, and the spare bytes may hold anything.
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            if (heldBytes) std::memcpy(grown.get(), data_.get() + begin_, heldBytes);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        begin_ = 0;
        end_ = heldBytes;
    }
    return {data_.get() + end_, count};
}

void LineWindow::releaseMemory() {
    if (capacity_ > keptCapacity_ && begin_ == end_) {
        data_.reset();
        capacity_ = 0;
    }
}

} // namespace rede
