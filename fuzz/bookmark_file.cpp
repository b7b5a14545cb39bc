// A directory-grant bookmark file as read back at start-up.
#include "fuzz/fuzz_support.hpp"
#include "kit/logs/log_directory_bookmarks.hpp"

#include <system_error>

using namespace rede;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    LogDirectoryBookmarks::Resolved resolved;
    try {
        resolved = LogDirectoryBookmarks::resolveBookmark(file);
    } catch (const std::system_error&) {
        return 0;
    }
    REDE_FUZZ_CHECK(!resolved.path.empty() && resolved.path.front() == '/');
    REDE_FUZZ_CHECK(resolved.path.find('\0') == std::string::npos);
    // A path in its shortest form reads back as itself, and as current.
    const std::vector<std::uint8_t> again(resolved.path.begin(), resolved.path.end());
    const auto reread = LogDirectoryBookmarks::resolveBookmark(again);
    REDE_FUZZ_CHECK(reread.path == resolved.path);
    REDE_FUZZ_CHECK(!reread.stale);
    return 0;
}
