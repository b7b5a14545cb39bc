#pragma once

#include "kit/model/rede_task.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Which entries of a granted directory hold an agent's session logs: the
// folders worth entering and the files read. Hidden entries and symbolic
// links are never part of it; the walk skips them before asking.
//
//   codex   every folder; every "*.jsonl" at any depth
//   claude  the project folders directly in the root; PROJECT/SESSION.jsonl
//   cursor  ID.jsonl and ID/ID.jsonl in an "agent-transcripts" folder that is
//           the root itself or PROJECT/agent-transcripts; never "subagents"
class LogLayout {
public:
    LogLayout(Agent agent, std::string root);

    Agent agent() const { return agent_; }
    const std::string& root() const { return root_; }

    // For a folder at `path` below the root, `depth` components down.
    bool entersFolder(std::string_view path, std::size_t depth) const;
    // For a regular file at `path` below the root, `depth` components down.
    bool readsFile(std::string_view path, std::size_t depth) const;

    // Whether a Cursor walk admits this entry (a folder to enter, a log to read).
    static bool cursorIncludes(std::string_view path, std::string_view root, bool isDirectory);
    static bool isLogName(std::string_view name);

private:
    Agent agent_;
    std::string root_;
};

} // namespace rede
