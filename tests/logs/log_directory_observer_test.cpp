#include "kit/logs/log_directory_observer.hpp"

#include "support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace rede {
namespace {

TEST(LogDirectoryObserver, CursorWalkAdmitsTranscriptsOnly) {
    struct Case {
        const char* root;
        const char* path;
        bool isDirectory;
        bool included;
    };
    const std::vector<Case> cases{
        {"/p", "/p/proj", true, true},
        {"/p", "/p/top.jsonl", false, false},
        {"/p", "/p/proj/agent-transcripts", true, true},
        {"/p", "/p/proj/other", true, false},
        {"/p", "/p/proj/agent-transcripts/id.jsonl", false, true},
        {"/p", "/p/proj/agent-transcripts/id", true, true},
        {"/p", "/p/proj/agent-transcripts/id/id.jsonl", false, true},
        {"/p", "/p/proj/agent-transcripts/id/other.jsonl", false, false},
        {"/p", "/p/proj/agent-transcripts/subagents", true, false},
        {"/p", "/p/proj/agent-transcripts/id/deeper", true, false},
        {"/p", "/p/proj/agent-transcripts/id.txt", false, false},
        {"/a/agent-transcripts", "/a/agent-transcripts/id.jsonl", false, true},
        {"/a/agent-transcripts", "/a/agent-transcripts/id/id.jsonl", false, true},
        {"/a/agent-transcripts", "/a/agent-transcripts/id/x.jsonl", false, false},
        {"/a/agent-transcripts", "/a/agent-transcripts/subagents", true, false},
        {"/a/agent-transcripts", "/a/agent-transcripts/id/id/id.jsonl", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogLayout::cursorIncludes(c.path, c.root, c.isDirectory), c.included)
            << c.root << " " << c.path;
    }
}

TEST(LogDirectoryObserver, EventsConcernTheRootItsContentsAndItsAncestors) {
    struct Case {
        const char* path;
        bool concerns;
    };
    for (const auto& c : std::vector<Case>{{"/", true},
                                           {"/home/ada/logs", true},
                                           {"/home/ada/logs/a/b.jsonl", true},
                                           {"/home/ada", true},
                                           {"/home", true},
                                           {"/home/ada/logs-old", false},
                                           {"/home/ada/log", false},
                                           {"/home/ada/other/x", false}}) {
        EXPECT_EQ(LogDirectoryObserver::concernsRoot(c.path, "/home/ada/logs"), c.concerns) << c.path;
    }
}

TEST(LogDirectoryObserver, CanonicalRootResolvesWhatExistsAndKeepsTheRest) {
    test::ScratchDirectory scratch;
    SystemFileSystem fs;
    std::filesystem::create_directories(scratch / "real/logs");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "link");

    EXPECT_EQ(LogDirectoryObserver::canonicalRoot(scratch / "link/logs/", fs), scratch / "real/logs");
    EXPECT_EQ(LogDirectoryObserver::canonicalRoot(scratch / "link/./missing/../missing/deeper", fs),
              scratch / "real/missing/deeper");
    EXPECT_EQ(LogDirectoryObserver::canonicalRoot("/", fs), "/");
}

} // namespace
} // namespace rede
