/*
 * Walks the bytes of an inotify read as back-to-back records, each a fixed header followed by
 * `len` bytes of name. The names stay views, so the byte buffer must outlive the records appended
 * to `out`.
 */
#include "kit/platform/inotify_record.hpp"

#include <sys/inotify.h>

#include <cstring>

namespace rede {

void parseInotifyRecords(std::span<const std::byte> bytes, std::vector<InotifyRecord>& out) {
    constexpr std::size_t header = sizeof(inotify_event);
    std::size_t at = 0;
    while (bytes.size() - at >= header) {
        inotify_event event;
        // Copied out because a byte span promises no alignment for the struct.
        std::memcpy(&event, bytes.data() + at, header);
        // `at` never passes the end, so the subtraction cannot wrap; adding `event.len` to `at`
        // instead could overflow on a hostile length.
        if (event.len > bytes.size() - at - header) break;
        const auto* name = reinterpret_cast<const char*>(bytes.data() + at + header);
        out.push_back(
            InotifyRecord{event.wd, event.mask, event.cookie, std::string_view(name, ::strnlen(name, event.len))});
        // With a 16-byte header and `len` 16, the next record starts 32 bytes on.
        at += header + event.len;
    }
}

} // namespace rede
