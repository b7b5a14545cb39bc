/*
 * Decides by path alone which folders a walk enters and which files it reads, without touching the
 * disk. Both questions switch on the agent: two agents are settled by depth or file name, while
 * Cursor paths are split into components below the root and matched by position. An agent value
 * outside the switch admits nothing.
 */
#include "kit/logs/log_layout.hpp"

#include "kit/platform/path.hpp"

namespace rede {

namespace {

// The components of `path` below `root`, empty parts dropped.
std::vector<std::string_view> relativeComponents(std::string_view path, std::string_view root) {
    std::vector<std::string_view> parts;
    if (path.size() <= root.size() || !path.starts_with(root)) return parts;
    std::string_view rest = path.substr(root.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

} // namespace

LogLayout::LogLayout(Agent agent, std::string root) : agent_(agent), root_(std::move(root)) {}

// More than six characters, so a bare ".jsonl" is refused.
bool LogLayout::isLogName(std::string_view name) { return name.size() > 6 && name.ends_with(".jsonl"); }

bool LogLayout::entersFolder(std::string_view path, std::size_t depth) const {
    switch (agent_) {
    case Agent::codex:
        return true;
    case Agent::claude:
        // Files count only at depth 2, so nothing below a depth 1 folder's own entries is needed.
        return depth < 2;
    case Agent::cursor:
        return cursorIncludes(path, root_, true);
    }
    return false;
}

bool LogLayout::readsFile(std::string_view path, std::size_t depth) const {
    switch (agent_) {
    case Agent::codex:
        return isLogName(lastComponent(path));
    case Agent::claude:
        return depth == 2 && isLogName(lastComponent(path));
    case Agent::cursor:
        return cursorIncludes(path, root_, false);
    }
    return false;
}

bool LogLayout::cursorIncludes(std::string_view path, std::string_view root, bool isDirectory) {
    const auto parts = relativeComponents(path, root);
    std::span<const std::string_view> transcript(parts);
    if (lastComponent(root) != "agent-transcripts") {
        if (parts.empty()) return false;
        if (parts.size() == 1) return isDirectory;
        if (parts[1] != "agent-transcripts") return false;
        // Below root /r, /r/p/agent-transcripts/x/x.jsonl leaves x and x.jsonl, the same shape as
        // when the root is the transcripts folder itself.
        transcript = transcript.subspan(2);
    }
    const std::size_t n = transcript.size();
    if (isDirectory) return n == 0 || (n == 1 && transcript[0] != "subagents");
    if ((n != 1 && n != 2) || !isLogName(transcript.back())) return false;
    // x/x.jsonl is read, x/y.jsonl is not.
    return n == 1 || transcript[0] == stem(transcript[1]);
}

} // namespace rede
