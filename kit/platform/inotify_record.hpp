#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rede {

// One record of what read(2) returns from an inotify descriptor. `name`
// points into the bytes that were parsed.
struct InotifyRecord {
    int wd = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string_view name; // without its NUL padding; empty for the watched directory itself
};

// Appends the records found in `bytes` to `out`. A record cut short ends the
// parse; what came before it is kept.
void parseInotifyRecords(std::span<const std::byte> bytes, std::vector<InotifyRecord>& out);

} // namespace rede
