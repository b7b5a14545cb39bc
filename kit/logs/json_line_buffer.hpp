#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace rede {

class SessionLogParser;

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
        split(bytes, onLine, 0);
    }

    // Every completed line goes to the parser's consume().
    void append(std::span<const std::uint8_t> bytes, SessionLogParser& parser);
    // The same for bytes followed by at least `padding` readable bytes (the
    // reader's chunk has room for them): no line is copied for the JSON
    // reader, neither one whole in the bytes nor one completed in `pending`.
    static constexpr std::size_t padding = 64;
    void appendPadded(std::span<const std::uint8_t> bytes, SessionLogParser& parser);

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
    // Lines from `pending` are handed over with `room` spare bytes after them.
    template <typename OnLine>
    void split(std::span<const std::uint8_t> bytes, OnLine&& onLine, std::size_t room);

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
void JSONLineBuffer::split(std::span<const std::uint8_t> bytes, OnLine&& onLine, std::size_t room) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* const end = p + bytes.size();
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximumLineBytes, 0));
    while (p != end) {
        // memchr is vectorised; std::find on bytes walks them one at a time.
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* newline = found ? static_cast<const char*>(found) : end;
        const auto length = static_cast<std::size_t>(newline - p);
        uncommittedBytes += length;
        const bool complete = newline != end;
        if (!dropping) {
            if (pending.size() + length <= limit) {
                if (!complete) {
                    pending.append(p, length);
                    return;
                }
                uncommittedBytes = 0;
                if (pending.empty()) {
                    // The whole line is in the caller's bytes: hand it over without copying.
                    onLine(std::string_view(p, length));
                } else {
                    if (room) pending.reserve(pending.size() + length + room);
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

} // namespace rede
