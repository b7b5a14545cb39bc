/*
 * Exercises the per-agent log folder grants, mostly on the real file system inside a scratch
 * directory. A folder goes from the picker through chooseDirectory into a grant and a bookmark
 * file, and a restart is played by building another LogDirectories over the same support folder.
 * Fault cases put FakeFileSystem or counting begin and end callbacks underneath, so the tests can
 * see that access which was begun is also ended. The last test covers how the support folder is
 * derived from the environment.
 */
#include "mac/sources/log_directories.hpp"

#include "mac/sources/adapter_error.hpp"
#include "mac/sources/agent_source.hpp"
#include "mac/sources/application_support.hpp"
#include "support/fake_file_system.hpp"
#include "support/scratch_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace rede {
namespace {

namespace fs = std::filesystem;
using test::FakeFileSystem;
using test::modeOf;
using test::readAll;
using test::ScratchDirectory;
using test::writeAll;

// Answers with the preset choice and keeps the requests it was given. An unset choice plays a
// cancelled dialog.
class FakePicker final : public DirectoryPicker {
public:
    std::optional<std::string> choice;
    std::vector<DirectoryPickerRequest> requests;
    std::optional<std::string> pick(const DirectoryPickerRequest& request) override {
        requests.push_back(request);
        return choice;
    }
};

// Only the stop count matters here: it shows whether chooseDirectory stopped the source it was
// handed.
class StoppableSource final : public AgentSource {
public:
    SourceHealthMap health() const override { return {}; }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override {}
    void stop() override { ++stops; }
    void focus(std::string_view) override { throw AdapterError(AdapterError::notImplemented); }
    int stops = 0;

private:
    TaskCallback onTasks_;
};

// Members initialise in declaration order, so scratch must stay ahead of the paths built from it,
// and support ahead of bookmarkFolder. The constructor makes the two log folders but not the
// support folder, whose absence one test relies on.
struct Fixture {
    ScratchDirectory scratch;
    SystemFileSystem files;
    std::string support = scratch / "data/ved.iver.uva";
    std::string codexLogs = scratch / "home/.codex/sessions";
    std::string claudeLogs = scratch / "home/.claude/projects";
    std::string bookmarkFolder = logDirectoriesFolder(support);

    Fixture() {
        fs::create_directories(codexLogs);
        fs::create_directories(claudeLogs);
    }
    // Passes no source, so there is nothing to stop. ASSERT_TRUE leaves only this helper: after a
    // failed choice the calling test still runs on.
    void choose(LogDirectories& directories, Agent agent, const std::string& folder) {
        FakePicker picker;
        picker.choice = folder;
        ASSERT_TRUE(chooseDirectory(agent, directories, nullptr, picker));
    }
};

TEST(LogDirectoriesSystem, NothingStoredMeansNoGrantsAndNoErrors) {
    Fixture f;
    LogDirectories directories(f.support, f.files);
    EXPECT_TRUE(directories.grants().empty());
    EXPECT_TRUE(directories.errors().empty());
    // Looking for stored bookmarks must not create the support folder as a side effect.
    EXPECT_FALSE(fs::exists(f.support));
}

TEST(LogDirectoriesSystem, AChoiceSurvivesARestartInOwnerOnlyFiles) {
    Fixture f;
    // The chosen path runs through a link, so its text differs from the resolved one. The live
    // grant keeps the text as chosen, while the bookmark stores the resolved path, and that is
    // what comes back after the restart.
    fs::create_directory_symlink(f.scratch / "home", f.scratch / "via-link");
    {
        LogDirectories directories(f.support, f.files);
        f.choose(directories, Agent::codex, f.scratch / "via-link/.codex/sessions");
        EXPECT_EQ(directories.grants().at(Agent::codex).url(), f.scratch / "via-link/.codex/sessions");
    }
    // The support folder did not exist before the choice, so saving creates both levels, each
    // closed to group and others.
    EXPECT_EQ(modeOf(f.support), 0700u);
    EXPECT_EQ(modeOf(f.bookmarkFolder), 0700u);
    EXPECT_EQ(modeOf(f.bookmarkFolder + "/codex.bookmark"), 0600u);
    EXPECT_EQ(readAll(f.bookmarkFolder + "/codex.bookmark"), f.codexLogs);

    LogDirectories restored(f.support, f.files);
    ASSERT_EQ(restored.grants().size(), 1u);
    EXPECT_EQ(restored.grants().at(Agent::codex).url(), f.codexLogs);
    EXPECT_TRUE(restored.errors().empty());
}

// Each case stores good bookmarks for two agents, spoils what belongs to claude, and expects the
// restart to report claude alone while codex keeps its grant.
TEST(LogDirectoriesSystem, ABadBookmarkCostsOnlyItsOwnAgent) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> damage;
    };
    const std::vector<Case> cases{
        {"garbage bytes", [](Fixture& f) { writeAll(f.bookmarkFolder + "/claude.bookmark", "\x01\x02garbage"); }},
        {"relative path", [](Fixture& f) { writeAll(f.bookmarkFolder + "/claude.bookmark", "home/x"); }},
        {"folder became a file",
         [](Fixture& f) {
             // The folder has to go first, since a file cannot be written over a directory.
             fs::remove_all(f.claudeLogs);
             writeAll(f.claudeLogs, "");
         }},
        {"folder became a link",
         [](Fixture& f) {
             fs::remove_all(f.claudeLogs);
             // The link leads to an existing folder, so a check that simply followed links would
             // accept it. The grant must be lost all the same.
             fs::create_directory_symlink(f.codexLogs, f.claudeLogs);
         }},
        {"folder moved", [](Fixture& f) { fs::rename(f.claudeLogs, f.claudeLogs + "-moved"); }},
        {"bookmark is a folder",
         [](Fixture& f) {
             // The bookmark's path still exists afterwards but can no longer be read as a file.
             fs::remove(f.bookmarkFolder + "/claude.bookmark");
             fs::create_directory(f.bookmarkFolder + "/claude.bookmark");
         }},
    };
    // A fresh Fixture per case keeps one kind of damage from leaking into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        {
            LogDirectories directories(f.support, f.files);
            f.choose(directories, Agent::codex, f.codexLogs);
            f.choose(directories, Agent::claude, f.claudeLogs);
        }
        c.damage(f);
        LogDirectories restored(f.support, f.files);
        // Comparing the whole map also proves that codex has no error of its own.
        EXPECT_EQ(restored.errors(), (std::map<Agent, std::string>{{Agent::claude, "授权无法恢复 · 请重新选择目录"}}));
        ASSERT_EQ(restored.grants().size(), 1u);
        EXPECT_EQ(restored.grants().at(Agent::codex).url(), f.codexLogs);
    }
}

TEST(LogDirectoriesSystem, AnOldFormBookmarkIsRewritten) {
    Fixture f;
    fs::create_directories(f.bookmarkFolder);
    // With codexLogs at /t/home/.codex/sessions the file holds //t/home/.codex/sessions/./, which
    // names the same folder in another spelling. Loading must yield the plain path and also write
    // it back, with the owner-only mode.
    writeAll(f.bookmarkFolder + "/cursor.bookmark", "/" + f.codexLogs + "/./");
    LogDirectories directories(f.support, f.files);
    EXPECT_EQ(directories.grants().at(Agent::cursor).url(), f.codexLogs);
    EXPECT_EQ(readAll(f.bookmarkFolder + "/cursor.bookmark"), f.codexLogs);
    EXPECT_EQ(modeOf(f.bookmarkFolder + "/cursor.bookmark"), 0600u);
}

TEST(LogDirectoriesSystem, ChoosingAgainEndsTheOldAccessAndClearsTheError) {
    Fixture f;
    std::vector<std::string> begun;
    std::vector<std::string> ended;
    // Both callbacks record their path, and the begin side still asks the real beginAccess. The
    // two lists can then be matched against each other at the end.
    auto store = [&] {
        return LogDirectoryBookmarks(
            f.bookmarkFolder,
            [&](const std::string& p) {
                begun.push_back(p);
                return LogDirectories::beginAccess(p);
            },
            [&](const std::string& p) { ended.push_back(p); }, f.files);
    };
    fs::create_directories(f.bookmarkFolder);
    // Gives codex an error at startup, so the first successful choice has something to clear.
    writeAll(f.bookmarkFolder + "/codex.bookmark", "garbage");
    LogDirectories directories(store());
    EXPECT_EQ(directories.errors().size(), 1u);

    StoppableSource source;
    FakePicker picker;
    picker.choice = f.codexLogs;
    EXPECT_TRUE(chooseDirectory(Agent::codex, directories, &source, picker));
    EXPECT_TRUE(directories.errors().empty());
    EXPECT_EQ(source.stops, 1);
    // There was no earlier codex grant, so the first choice has no access to end.
    EXPECT_TRUE(ended.empty());

    picker.choice = f.claudeLogs;
    EXPECT_TRUE(chooseDirectory(Agent::codex, directories, &source, picker));
    // Replacing the grant ends access to the old folder exactly once, and the new folder's access
    // stays open.
    EXPECT_EQ(ended, std::vector<std::string>{f.codexLogs});
    EXPECT_EQ(directories.grants().at(Agent::codex).url(), f.claudeLogs);
    EXPECT_EQ(readAll(f.bookmarkFolder + "/codex.bookmark"), f.claudeLogs);

    // A grant ends its access when it is destroyed, so erasing it from the map is enough to add
    // claudeLogs to the ended list.
    directories.grants().erase(Agent::codex);
    EXPECT_EQ(ended, (std::vector<std::string>{f.codexLogs, f.claudeLogs}));
    // Two ends against two begins: no access is left open, and the garbage bookmark did not begin
    // one.
    EXPECT_EQ(begun.size(), ended.size());
}

TEST(LogDirectoriesSystem, ChoosingAnAgentsHomeFolderGrantsItsSessionsFolder) {
    Fixture f;
    const std::string home = f.scratch / "home";
    // The redirect needs an existing sessions folder, and Fixture makes only those of codex and
    // claude.
    fs::create_directories(home + "/.cursor/projects");
    fs::create_directories(home + "/other/.claude");
    struct Case {
        Agent agent;
        std::string chosen;
        std::string granted;
    };
    const Case cases[] = {
        {Agent::claude, home + "/.claude", f.claudeLogs},
        {Agent::claude, home + "/.claude/", f.claudeLogs},
        {Agent::codex, home + "/.codex", f.codexLogs},
        {Agent::cursor, home + "/.cursor", home + "/.cursor/projects"},
        // The sessions folder itself, or any other folder, as chosen.
        {Agent::claude, f.claudeLogs, f.claudeLogs},
        {Agent::codex, home, home},
        // Another agent's home folder is not this agent's.
        {Agent::codex, home + "/.claude", home + "/.claude"},
        // A home folder without its sessions folder yet: kept, nothing to redirect to.
        {Agent::claude, home + "/other/.claude", home + "/other/.claude"},
    };
    // One LogDirectories serves all cases, so a later choice replaces the same agent's earlier
    // one. The order of the table therefore decides what the restart below finds.
    LogDirectories directories(f.support, f.files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        f.choose(directories, c.agent, c.chosen);
        EXPECT_EQ(directories.grants().at(c.agent).url(), c.granted);
    }
    // What was granted survives a restart as granted.
    LogDirectories restored(f.support, f.files);
    // The last claude row wins, and its folder comes back without a redirect.
    EXPECT_EQ(restored.grants().at(Agent::claude).url(), home + "/other/.claude");
    EXPECT_EQ(restored.grants().at(Agent::cursor).url(), home + "/.cursor/projects");
}

TEST(LogDirectoriesSystem, CancelledOrFailedChoicesChangeNothing) {
    Fixture f;
    LogDirectories directories(f.support, f.files);
    StoppableSource source;
    FakePicker picker;
    // The picker has no choice yet, so this is the cancelled case: false is returned, no
    // exception, and the dialog was asked once.
    EXPECT_FALSE(chooseDirectory(Agent::claude, directories, &source, picker));
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0], directoryPickerRequest(Agent::claude));

    writeAll(f.scratch / "a-file", "");
    for (const std::string& bad : {f.scratch / "a-file", f.scratch / "missing"}) {
        picker.choice = bad;
        // A bad folder throws, unlike a cancelled dialog, which returns false.
        EXPECT_ANY_THROW(chooseDirectory(Agent::claude, directories, &source, picker));
    }
    // The running source must survive a failed choice, so it may be stopped only once the new
    // folder has been accepted.
    EXPECT_EQ(source.stops, 0);
    EXPECT_TRUE(directories.grants().empty());
    EXPECT_FALSE(fs::exists(f.bookmarkFolder + "/claude.bookmark"));
}

TEST(LogDirectoriesSystem, GrantChecksTheFolderAfterAccessBegins) {
    Fixture f;
    int ends = 0;
    // Access is granted to everything here, so a refusal can come only from the check of the
    // folder itself.
    LogDirectoryBookmarks store(
        f.bookmarkFolder, [](const std::string&) { return true; }, [&](const std::string&) { ++ends; }, f.files);
    writeAll(f.scratch / "a-file", "");
    fs::create_directory_symlink(f.codexLogs, f.scratch / "a-link");
    for (const std::string& path : {f.scratch / "a-file", f.scratch / "a-link"}) {
        try {
            store.grant(path);
            // Reached only when grant returns instead of throwing.
            ADD_FAILURE() << path;
        } catch (const LogDirectoryBookmarks::AccessError& e) {
            // A link counts as no directory even though it points to one.
            EXPECT_EQ(e.code(), LogDirectoryBookmarks::AccessError::notDirectory);
        }
    }
    EXPECT_THROW(store.grant(f.scratch / "missing"), std::system_error);
    // The file, the link and the missing path each began access before failing, so each must end
    // it: three failures, three ends.
    EXPECT_EQ(ends, 3);

    // When access is refused nothing has begun, so the end callback must not run and the count
    // stays at 3.
    LogDirectoryBookmarks refusing(
        f.bookmarkFolder, [](const std::string&) { return false; }, [&](const std::string&) { ++ends; }, f.files);
    try {
        refusing.grant(f.codexLogs);
        ADD_FAILURE();
    } catch (const LogDirectoryBookmarks::AccessError& e) {
        EXPECT_EQ(e.code(), LogDirectoryBookmarks::AccessError::accessDenied);
    }
    EXPECT_EQ(ends, 3);
}

TEST(LogDirectoriesSystem, AGrantWhoseBookmarkCannotBeStoredIsReleased) {
    Fixture f;
    FakeFileSystem failing;
    int ends = 0;
    // Beginning access really succeeds here, so the failure comes afterwards, while the bookmark
    // is being stored.
    LogDirectoryBookmarks store(
        f.bookmarkFolder, &LogDirectories::beginAccess, [&](const std::string&) { ++ends; }, failing);
    for (auto operation : {FakeFileSystem::Operation::createDirectories, FakeFileSystem::Operation::writeAtomically}) {
        // Without this the createDirectories fault from the first round would still hold and the
        // write would not be reached in the second.
        failing.clearFaults();
        // Faults match on exact path and operation: creating directories is done on the folder,
        // writing on the bookmark file inside it.
        failing.fail(operation == FakeFileSystem::Operation::writeAtomically ? f.bookmarkFolder + "/codex.bookmark"
                                                                             : f.bookmarkFolder,
                     operation, ENOSPC);
        EXPECT_THROW(store.save(f.codexLogs, Agent::codex), std::system_error);
    }
    // One end for each of the two failed saves.
    EXPECT_EQ(ends, 2);
    EXPECT_FALSE(store.hasBookmark(Agent::codex));
}

TEST(LogDirectoriesSystem, RemovingBookmarksAndTheCursorCache) {
    Fixture f;
    LogDirectories directories(f.support, f.files);
    // Removing a bookmark that was never stored is not an error, and neither is clearing an absent
    // cache below.
    EXPECT_NO_THROW(directories.bookmarks().remove(Agent::cursor));
    f.choose(directories, Agent::cursor, f.codexLogs);
    directories.bookmarks().remove(Agent::cursor);
    EXPECT_FALSE(directories.bookmarks().hasBookmark(Agent::cursor));

    EXPECT_NO_THROW(LogDirectories::clearCursorCache(f.support, f.files));
    const std::string cursors = sessionCursorsFolder(f.support);
    fs::create_directories(cursors + "/abc");
    writeAll(cursors + "/abc/x.json", "{}");

    FakeFileSystem failing;
    // The fault sits on the cache folder itself, so the first clearing must pass the error on
    // instead of hiding it. The second, on the real file system, then removes the folder with its
    // contents.
    failing.fail(cursors, FakeFileSystem::Operation::remove, EACCES);
    EXPECT_THROW(LogDirectories::clearCursorCache(f.support, failing), std::system_error);
    LogDirectories::clearCursorCache(f.support, f.files);
    EXPECT_FALSE(fs::exists(cursors));
    // Clearing the cursor cache must leave its sibling, the bookmark folder, in place.
    EXPECT_TRUE(fs::exists(f.bookmarkFolder));
}

TEST(LogDirectoriesSystem, ThePickerIsAskedForOneHiddenFriendlyFolder) {
    const auto codex = directoryPickerRequest(Agent::codex);
    EXPECT_EQ(codex.title, "选择 Codex 日志目录");
    EXPECT_EQ(codex.prompt, "只读授权");
    EXPECT_EQ(codex.message, "选择 .codex/sessions；Rede 只读会话日志。");
    EXPECT_TRUE(codex.canChooseDirectories);
    EXPECT_FALSE(codex.canChooseFiles);
    EXPECT_FALSE(codex.allowsMultipleSelection);
    EXPECT_FALSE(codex.canCreateDirectories);
    // The folders asked for start with a dot, so a dialog that hides such names would not show
    // them.
    EXPECT_TRUE(codex.showsHiddenFiles);
    EXPECT_EQ(directoryPickerRequest(Agent::claude).title, "选择 Claude Code 日志目录");
    EXPECT_EQ(directoryPickerRequest(Agent::claude).message, "选择 .claude/projects；Rede 只读主会话日志。");
    EXPECT_EQ(directoryPickerRequest(Agent::cursor).title, "选择 Cursor 日志目录");
    EXPECT_EQ(directoryPickerRequest(Agent::cursor).message,
              "选择 .cursor/projects 或项目下的 agent-transcripts；仅支持带时间的 JSONL，状态未知。");
}

// The environment belongs to the whole process, so the variable is put back at the end for the
// tests that follow.
TEST(ApplicationSupport, FollowsXDGDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards saved serves only
    // to tell unset from set.
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(applicationSupportFolder(), "/srv/data/ved.iver.uva");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative XDG_DATA_HOME is ignored in favour of the home folder. The fallback can be
    // checked this way only when HOME is itself an absolute path.
    const char* home = std::getenv("HOME");
    if (home && *home == '/') {
        EXPECT_EQ(applicationSupportFolder(), std::string(home) + "/.local/share/ved.iver.uva");
    }
    if (saved) {
        ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(logDirectoriesFolder("/a"), "/a/LogDirectories");
    EXPECT_EQ(sessionCursorsFolder("/a"), "/a/SessionCursors");
}

} // namespace
} // namespace rede
