/*
 * Runs the targeted rescan against real files in a scratch directory and checks what it decides to
 * read for a batch of file system events, or that it hands the job to a full walk. Tree lays out
 * the files and the set of tracked logs, and planned() flattens a plan into short strings relative
 * to the root, so that a table of cases can compare them. The second test goes one step further:
 * it takes a plan for one event and passes altered listings of the folder to confirms(), which
 * accepts or refuses them.
 */
#include "kit/logs/targeted_rescan.hpp"

#include "support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace rede {
namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, and root is built from scratch, so scratch has to
// stay above it.
struct Tree {
    test::ScratchDirectory scratch;
    SystemFileSystem files;
    std::string root = scratch / "root";
    LogFileReader::Files tracked;

    explicit Tree(const std::vector<std::string>& present, const std::vector<std::string>& trackedLogs) {
        fs::create_directories(root);
        for (const auto& relative : present) {
            const std::string path = root + "/" + relative;
            // A trailing slash asks for an empty folder; other entries become empty files, with
            // their parent folders made first.
            if (relative.ends_with("/")) {
                fs::create_directories(path);
            } else {
                fs::create_directories(fs::path(path).parent_path());
                test::writeAll(path, "");
            }
        }
        // Indexing the map inserts a default entry, which makes a log tracked whether or not it
        // exists on disk.
        for (const auto& relative : trackedLogs) tracked[root + "/" + relative];
    }
};

// What a plan reads, relative to the root; "walk" when there is no plan.
std::vector<std::string> planned(const Tree& tree, Agent agent, const std::vector<FileSystemEvent>& events) {
    const LogLayout layout(agent, tree.root);
    const auto plan = TargetedRescan(layout, tree.files).plan(events, tree.tracked);
    if (!plan) return {"walk"};
    std::vector<std::string> out;
    // Logs lose the root and the slash after it, while folders keep the slash: the root itself
    // prints as "folder " and d as "folder /d".
    for (const auto& log : plan->logs) out.push_back(log.path.substr(tree.root.size() + 1));
    for (const auto& folder : plan->folders) out.push_back("folder " + folder.substr(tree.root.size()));
    return out;
}

TEST(TargetedRescan, ReadsTrackedLogsAndWalksForWhatEventsCannotVouchFor) {
    using Paths = std::vector<std::string>;
    // The two lists differ on purpose: d/moved.jsonl and gone/a.jsonl are tracked but absent from
    // disk, while .hidden/x.jsonl and the log under p/s/sub exist untracked.
    const Tree tree({"d/s.jsonl", "d/notes.txt", "d/sub/", "top.jsonl", ".hidden/x.jsonl", "p/s/sub/agent.jsonl"},
                    {"d/s.jsonl", "top.jsonl", "d/moved.jsonl", "gone/a.jsonl"});
    const std::string& root = tree.root;
    struct Case {
        const char* name;
        Agent agent;
        std::vector<FileSystemEvent> events;
        Paths expected;
    };
    // An empty expectation means a plan that reads nothing, which is not the same as "walk", where
    // there is no plan. The path starting with root + "-old" shares the root's characters without
    // lying below it, so a bare prefix comparison would get that case wrong.
    const std::vector<Case> cases{
        {"an append", Agent::codex, {{root + "/d/s.jsonl"}}, {"d/s.jsonl", "folder /d"}},
        {"two logs, one named twice",
         Agent::codex,
         {{root + "/top.jsonl"}, {root + "/d/s.jsonl"}, {root + "/top.jsonl"}},
         {"top.jsonl", "d/s.jsonl", "folder ", "folder /d"}},
        {"a log nobody tracks yet", Agent::codex, {{root + "/d/new.jsonl"}}, {"walk"}},
        {"a tracked log that is gone", Agent::codex, {{root + "/d/moved.jsonl"}}, {"walk"}},
        {"a folder the walk enters", Agent::codex, {{root + "/d/sub"}}, {"walk"}},
        {"a folder gone with tracked logs", Agent::codex, {{root + "/gone"}}, {"walk"}},
        {"a folder that appeared", Agent::codex, {{root + "/d/s.jsonl"}, {root + "/d/sub", true}}, {"walk"}},
        {"the root", Agent::codex, {{root}}, {"walk"}},
        {"above the root", Agent::codex, {{tree.scratch.path()}}, {"walk"}},
        {"a file beside the logs", Agent::codex, {{root + "/d/notes.txt"}, {root + "/d/gone.txt"}}, {}},
        {"a hidden folder", Agent::codex, {{root + "/.hidden/x.jsonl"}}, {}},
        {"beside the root", Agent::codex, {{root + "-old/x.jsonl"}, {root + "/d/s.jsonl"}}, {"d/s.jsonl", "folder /d"}},
        {"below a folder Claude's walk never enters", Agent::claude, {{root + "/p/s/sub/agent.jsonl"}}, {}},
        {"a file directly in Claude's root", Agent::claude, {{root + "/notes.jsonl"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(planned(tree, c.agent, c.events), c.expected) << c.name;
}

TEST(TargetedRescan, AFolderConfirmsOnlyWhenItHoldsNoUntrackedLog) {
    const Tree tree({"d/s.jsonl", "d/t.jsonl", "d/notes.txt", "d/.h.jsonl", "d/sub/"}, {"d/s.jsonl", "d/t.jsonl"});
    const LogLayout layout(Agent::codex, tree.root);
    const TargetedRescan targeted(layout, tree.files);
    const std::string folder = tree.root + "/d";
    const auto plan = targeted.plan(std::vector<FileSystemEvent>{{folder + "/s.jsonl"}}, tree.tracked);
    ASSERT_TRUE(plan);
    const auto listed = *tree.files.list(folder);
    // The untouched listing passes although it also holds notes.txt, the hidden .h.jsonl and the
    // folder sub, so none of those counts as an untracked log.
    EXPECT_TRUE(targeted.confirms(folder, listed, *plan, tree.tracked));

    struct Case {
        const char* name;
        std::vector<DirectoryEntry> entries;
    };
    // Both helpers copy the listing, so a case differs from the confirmed one by a single entry.
    auto with = [&](DirectoryEntry extra) {
        auto entries = listed;
        entries.push_back(std::move(extra));
        return entries;
    };
    auto without = [&](std::string_view name) {
        auto entries = listed;
        std::erase_if(entries, [&](const DirectoryEntry& e) { return e.name == name; });
        return entries;
    };
    const std::vector<Case> cases{
        {"a log no event told of", with({"u.jsonl", FileType::regular})},
        {"an entry of unknown kind", with({"v", FileType::unknown})},
        {"the named log gone meanwhile", without("s.jsonl")},
    };
    for (const auto& c : cases) EXPECT_FALSE(targeted.confirms(folder, c.entries, *plan, tree.tracked)) << c.name;
    // A tracked log gone from the folder is told by its own event.
    EXPECT_TRUE(targeted.confirms(folder, without("t.jsonl"), *plan, tree.tracked));
    // A log at rest beside the named one is known: only an event of its own wakes it.
    LogFileReader::RestingLogs resting;
    // Resting logs are keyed by full path, whereas directory entries carry bare names. The same
    // u.jsonl was refused above without this entry.
    resting.emplace(folder + "/u.jsonl", LogFileReader::RestingLog{});
    EXPECT_TRUE(targeted.confirms(folder, with({"u.jsonl", FileType::regular}), *plan, tree.tracked, resting));
}

} // namespace
} // namespace rede
