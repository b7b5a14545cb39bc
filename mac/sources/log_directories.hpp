#pragma once

#include "kit/logs/log_directory_bookmarks.hpp"
#include "mac/sources/directory_picker.hpp"

#include <map>
#include <string>
#include <string_view>

namespace rede {

class AgentSource;

// The application's grants of the agents' log folders, restored at start-up.
// Main thread only.
class LogDirectories {
public:
    using Grant = LogDirectoryBookmarks::Grant;

    static constexpr std::string_view restoreFailedText = "授权无法恢复 · 请重新选择目录";

    // The store in applicationSupport/LogDirectories; restores every agent.
    LogDirectories(const std::string& applicationSupport, const FileSystem& fileSystem);
    // Restores every agent from the given store.
    explicit LogDirectories(LogDirectoryBookmarks bookmarks);

    LogDirectories(const LogDirectories&) = delete;
    LogDirectories& operator=(const LogDirectories&) = delete;

    const LogDirectoryBookmarks& bookmarks() const { return bookmarks_; }
    std::map<Agent, Grant>& grants() { return grants_; }
    const std::map<Agent, Grant>& grants() const { return grants_; }
    std::map<Agent, std::string>& errors() { return errors_; }
    const std::map<Agent, std::string>& errors() const { return errors_; }

    // Access is the folder opening read-only; there is nothing to hold open.
    static bool beginAccess(const std::string& path);
    static void endAccess(const std::string& path);

    // Removes applicationSupport/SessionCursors with everything below it, if
    // it exists. Throws std::system_error.
    static void clearCursorCache(const std::string& applicationSupport, const FileSystem& fileSystem);

private:
    void restoreAll();

    LogDirectoryBookmarks bookmarks_;
    std::map<Agent, Grant> grants_;
    std::map<Agent, std::string> errors_;
};

// The folder whose sessions the agent writes, for a chosen folder: the
// agent's home folder (~/.claude, ~/.codex, ~/.cursor) holds them one folder
// down, so a choice of it means that folder when it exists. Any other choice
// is kept as it is.
std::string sessionsFolder(Agent agent, const std::string& chosen, const FileSystem& fileSystem);

// The folder dialog for one agent.
DirectoryPickerRequest directoryPickerRequest(Agent agent);

// Asks for the agent's folder (its sessions folder when the agent's home
// folder is chosen), stores the grant and installs it, stopping the
// current source first. False when the dialog was cancelled; throws when the
// folder could not be granted or stored (then nothing changes).
bool chooseDirectory(Agent agent, LogDirectories& directories, AgentSource* currentSource, DirectoryPicker& picker);

} // namespace rede
