/*
 * Works out where the application keeps its data, purely by reading the environment and joining
 * strings; no folder is created or checked here.
 */
#include "mac/sources/application_support.hpp"

#include "kit/platform/path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace rede {

namespace {

std::string homeFolder() {
    // An empty or relative HOME is passed over, since it would tie the result to the working
    // directory. The user's password entry is tried next, and the root folder is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    std::vector<char> buffer(16'384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

} // namespace

std::string applicationSupportFolder() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        base = joinPath(homeFolder(), ".local/share");
    }
    return joinPath(base, "ved.iver.uva");
}

std::string logDirectoriesFolder(const std::string& applicationSupport) {
    return joinPath(applicationSupport, "LogDirectories");
}

std::string sessionCursorsFolder(const std::string& applicationSupport) {
    return joinPath(applicationSupport, "SessionCursors");
}

} // namespace rede
