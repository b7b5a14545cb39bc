/*
 * Turns the folder a user picks for an agent into a stored grant, and restores stored grants at
 * start-up. A choice is mapped to the agent's sessions folder and saved as a bookmark before it
 * replaces the grant in memory. An agent whose grant cannot be restored gets an error text
 * instead, which a later successful choice clears.
 */
#include "mac/sources/log_directories.hpp"

#include "kit/platform/path.hpp"
#include "mac/sources/agent_source.hpp"
#include "mac/sources/application_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace rede {

LogDirectories::LogDirectories(const std::string& applicationSupport, const FileSystem& fileSystem)
    : LogDirectories(LogDirectoryBookmarks(logDirectoriesFolder(applicationSupport), &LogDirectories::beginAccess,
                                           &LogDirectories::endAccess, fileSystem)) {}

LogDirectories::LogDirectories(LogDirectoryBookmarks bookmarks) : bookmarks_(std::move(bookmarks)) { restoreAll(); }

void LogDirectories::restoreAll() {
    for (Agent agent : allAgents) {
        // Caught per agent, so one failure does not keep the others from being restored. An agent
        // for which restore returns nothing ends up in neither map.
        try {
            if (auto grant = bookmarks_.restore(agent)) grants_.insert_or_assign(agent, std::move(*grant));
        } catch (const std::exception&) {
            errors_.insert_or_assign(agent, std::string(restoreFailedText));
        }
    }
}

bool LogDirectories::beginAccess(const std::string& path) {
    // The open is only a probe. It fails when the path is not a directory, cannot be read, or ends
    // in a symbolic link; links earlier in the path are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void LogDirectories::endAccess(const std::string&) {}

void LogDirectories::clearCursorCache(const std::string& applicationSupport, const FileSystem& fileSystem) {
    const std::string folder = sessionCursorsFolder(applicationSupport);
    if (!fileSystem.status(folder)) return;
    if (auto error = fileSystem.remove(folder)) throw std::system_error(error, "session cursors");
}

std::string sessionsFolder(Agent agent, const std::string& chosen, const FileSystem& fileSystem) {
    std::string_view home;
    std::string_view sessions;
    switch (agent) {
    case Agent::codex:
        home = ".codex", sessions = "sessions";
        break;
    case Agent::claude:
        home = ".claude", sessions = "projects";
        break;
    case Agent::cursor:
        home = ".cursor", sessions = "projects";
        break;
    }
    const std::string path = normalPath(chosen);
    // Choosing /home/a/.claude gives /home/a/.claude/projects if that is a directory. Choosing the
    // projects folder itself ends in another name than .claude and comes back unchanged.
    if (lastComponent(path) != home) return chosen;
    const std::string inner = joinPath(path, sessions);
    const auto status = fileSystem.status(inner);
    return status && status->type == FileType::directory ? inner : chosen;
}

DirectoryPickerRequest directoryPickerRequest(Agent agent) {
    DirectoryPickerRequest request;
    request.title = "选择 " + std::string(displayName(agent)) + " 日志目录";
    request.prompt = "只读授权";
    switch (agent) {
    case Agent::codex:
        request.message = "选择 .codex/sessions；Rede 只读会话日志。";
        break;
    case Agent::claude:
        request.message = "选择 .claude/projects；Rede 只读主会话日志。";
        break;
    case Agent::cursor:
        request.message = "选择 .cursor/projects 或项目下的 agent-transcripts；仅支持带时间的 JSONL，状态未知。";
        break;
    }
    return request;
}

bool chooseDirectory(Agent agent, LogDirectories& directories, AgentSource* currentSource, DirectoryPicker& picker) {
    auto chosen = picker.pick(directoryPickerRequest(agent));
    if (!chosen) return false;
    const std::string folder = sessionsFolder(agent, *chosen, directories.bookmarks().fileSystem());
    // Saving can throw, so it comes before every change in memory: on failure the current source
    // keeps running and the old grant and error text stay.
    LogDirectories::Grant grant = directories.bookmarks().save(folder, agent);
    // The old source is stopped here, but none is started for the new grant; that is left to the
    // caller.
    if (currentSource) currentSource->stop();
    directories.grants().insert_or_assign(agent, std::move(grant));
    directories.errors().erase(agent);
    return true;
}

} // namespace rede
