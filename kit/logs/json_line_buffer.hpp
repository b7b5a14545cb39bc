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
    void append(std::span<const std::uint8_t> bytes, OnLine&& onLine);

    // Every completed line goes to the parser's consume().
    void append(std::span<const std::uint8_t> bytes, SessionLogParser& parser);

    friend bool operator==(const JSONLineBuffer&, const JSONLineBuffer&) = default;

private:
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
void JSONLineBuffer::append(std::span<const std::uint8_t> bytes, OnLine&& onLine) {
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
