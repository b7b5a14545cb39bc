#pragma once

#include "kit/logs/log_layout.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace rede {

// Calls `visit` with each log an observer of `agent` reads below `root`, by
// its layout rules (hidden entries and links skipped), in directory order.
// A missing root, or one that cannot be read further, ends the walk quietly.
template <typename Visit>
void forEachObservedLog(Agent agent, const std::filesystem::path& root, Visit&& visit) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(root, error)) return;
    const LogLayout layout(agent, root.string());
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error) break;
        const std::string path = it->path().string();
        const auto depth = static_cast<std::size_t>(it.depth()) + 1;
        const bool hidden = it->path().filename().string().starts_with(".");
        if (it->is_symlink()) continue;
        if (it->is_directory()) {
            if (hidden || !layout.entersFolder(path, depth)) it.disable_recursion_pending();
            continue;
        }
        if (hidden || !it->is_regular_file() || !layout.readsFile(path, depth)) continue;
        visit(*it);
    }
}

} // namespace rede
