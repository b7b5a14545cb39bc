#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace rede {

// Cuts the bytes read from one session log into complete lines. The tail
// after the last newline waits in `pending` until its newline arrives; lines
// longer than `maximumLineBytes` are skipped whole.
struct JSONLineBuffer {
    static constexpr std::int64_t observerMaximumLineBytes = 1'048'576;

    std::int64_t discardedLines = 0;
    std::string pending;
    bool dropping = false;
    std::uint64_t uncommittedBytes = 0;
    std::int64_t maximumLineBytes = observerMaximumLineBytes;

    JSONLineBuffer() = default;
    explicit JSONLineBuffer(std::int64_t maximumLineBytes) : maximumLineBytes(maximumLineBytes) {}

    // Calls onLine(std::string_view) for every line the bytes complete, in
    // order, without its newline.
    template <typename OnLine>
    void append(std::span<const std::uint8_t> bytes, OnLine&& onLine) {
        split(bytes, onLine);
    }

    // For a reader that keeps the unfinished line where it read it: `bytes`
    // are that line, handed back (its first `carried` bytes, which hold no
    // newline), then the bytes just read, followed by at least `padding`
    // readable bytes. Lines are parsed where they lie; `pending` stays unused.
    // Returns the length of the unfinished line at the end, to be handed back
    // in front of the next bytes (0 while an overlong line is being dropped).
    static constexpr std::size_t padding = 64;
    template <typename OnLine>
    std::size_t appendInPlace(std::span<const std::uint8_t> bytes, std::size_t carried, OnLine&& onLine);

    // Called when a read has ended: a log waiting for its next append keeps
    // only the bytes of its unfinished line, not the room the last long line
    // needed. A watcher holds one buffer per log, thousands at a time.
    void releaseIdleMemory() {
        if (pending.empty()) {
            std::string().swap(pending);
        } else {
            pending.shrink_to_fit();
        }
    }

    friend bool operator==(const JSONLineBuffer&, const JSONLineBuffer&) = default;

private:
    template <typename OnLine>
    void split(std::span<const std::uint8_t> bytes, OnLine&& onLine);

    // An idle buffer keeps no room for a long line: a watcher holds one per log.
    void releasePending() {
        if (pending.capacity() > 65'536) {
            std::string().swap(pending);
        } else {
            pending.clear();
        }
    }
};

template <typename OnLine>
void JSONLineBuffer::split(std::span<const std::uint8_t> bytes, OnLine&& onLine) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* const end = p + bytes.size();
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximumLineBytes, 0));
    const bool takesLines = maximumLineBytes >= 0; // below 0 not even an empty line fits
    while (p != end) {
        // memchr is vectorised; std::find on bytes walks them one at a time.
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* newline = found ? static_cast<const char*>(found) : end;
        const auto length = static_cast<std::size_t>(newline - p);
        uncommittedBytes += length;
        const bool complete = newline != end;
        if (!dropping) {
            if (takesLines && pending.size() + length <= limit) {
                if (!complete) {
                    pending.append(p, length);
                    return;
                }
                uncommittedBytes = 0;
                if (pending.empty()) {
                    // The whole line is in the caller's bytes: hand it over without copying.
                    onLine(std::string_view(p, length));
                } else {
                    pending.append(p, length);
                    onLine(std::string_view(pending));
                    releasePending();
                }
                p = newline + 1;
                continue;
            }
            releasePending();
            dropping = true;
            ++discardedLines;
        }
        if (!complete) return;
        uncommittedBytes = 0;
        dropping = false;
        p = newline + 1;
    }
}

template <typename OnLine>
std::size_t JSONLineBuffer::appendInPlace(std::span<const std::uint8_t> bytes, std::size_t carried, OnLine&& onLine) {
    const char* const begin = reinterpret_cast<const char*>(bytes.data());
    const char* const end = begin + bytes.size();
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximumLineBytes, 0));
    const bool takesLines = maximumLineBytes >= 0;
    const char* line = begin;
    const char* p = begin + std::min(carried, bytes.size());
    while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char* newline = static_cast<const char*>(found);
        const auto length = static_cast<std::size_t>(newline - line);
        if (dropping) {
            dropping = false;
        } else if (takesLines && length <= limit) {
            onLine(std::string_view(line, length));
        } else {
            ++discardedLines;
        }
        uncommittedBytes = 0;
        line = p = newline + 1;
    }
    const auto tail = static_cast<std::size_t>(end - line);
    if (dropping) {
        uncommittedBytes += tail;
        return 0;
    }
    uncommittedBytes = tail;
    if (tail == 0 || (takesLines && tail <= limit)) return tail;
    dropping = true;
    ++discardedLines;
    return 0;
}

} // namespace rede
