#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace rede {

// A log reader's buffer. The unfinished line at the end of one read stays
// where it was read and the next read lands right after it, so the bytes of
// a line that spans reads reach the parser without being copied. A short
// unfinished line moves to the front before reads leave the first
// `keptCapacity` bytes, which so stay in the cache while the kernel copies
// into them; only a longer line reads on into the room it grew the window
// to. Every read is followed by `padding` spare bytes.
//
// Reads land on a cache line: on some processors the kernel copies out of
// the page cache at a third of its speed into an address a few bytes past
// the start of a page, and a large heap block starts 16 bytes into one.
class LineWindow {
public:
    static constexpr std::size_t defaultCapacity = 131'072;
    static constexpr std::size_t readAlignment = 64;

    // A window is `keptCapacity` bytes until a longer line grows it, at once
    // to `largestCapacity` when that is known: steps would leave freed blocks
    // behind in every reading thread's heap.
    explicit LineWindow(std::size_t padding, std::size_t keptCapacity = defaultCapacity,
                        std::size_t largestCapacity = 0)
        : padding_(padding), keptCapacity_(keptCapacity), largestCapacity_(largestCapacity) {}

    // Room for `count` bytes right after the held ones.
    std::span<std::uint8_t> room(std::size_t count);
    // `count` bytes were written at the start of room(); they are held too.
    void commit(std::size_t count) {
        end_ += count;
        written_ = std::max(written_, end_ + padding_);
    }
    // The bytes held: an unfinished line and the bytes read after it.
    std::span<const std::uint8_t> held() const { return {data_.get() + begin_, end_ - begin_}; }
    // Keeps only the last `count` held bytes.
    void keepLast(std::size_t count) { begin_ = end_ - count; }

    // Drops what is held; the memory stays for the next log.
    void clear() { begin_ = end_ = 0; }
    // The log about to be read holds at most `bytes` more. When longer lines
    // wrote well past what it can need, the pages past the kept bytes go back
    // to the system and the room stays: a reader that goes from long logs to
    // shorter ones does not keep its longest line's pages to the end.
    void fit(std::size_t bytes);
    // Gives back the memory a long line grew the window to.
    void releaseMemory();

private:
    // Maps the pages up to `until` before a read lands in them.
    void touch(std::size_t until);
    // Where `held` bytes go in a buffer at `base` so that what is read after them is aligned.
    static std::size_t alignedStart(const std::uint8_t* base, std::size_t held);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0; // padding included
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t written_ = 0; // how far the buffer's pages may have been written
    std::size_t padding_;
    std::size_t keptCapacity_;
    std::size_t largestCapacity_;
};

} // namespace rede
