/*
 * Runs LiveAgentSource over real files and inotify in a scratch directory, with a fixed date and a
 * hand-pumped main queue. Folder grants decide whether an agent gets a log adapter or a source
 * that only reports missing permission. Log content then travels from the file through the adapter
 * and main queue into the received lists.
 */
#include "mac/sources/live_agent_source.hpp"

#include "kit/platform/inotify_event_stream.hpp"
#include "mac/sources/application_support.hpp"
#include "mac/sources/log_agent_source.hpp"
#include "mac/sources/log_directories.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fixed_date_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace rede {
namespace {

namespace fs = std::filesystem;

// Answers the folder dialog at once with a preset path, so a grant can be made without a user.
class Picker final : public DirectoryPicker {
public:
    explicit Picker(std::string folder) : folder_(std::move(folder)) {}
    std::optional<std::string> pick(const DirectoryPickerRequest&) override { return folder_; }

private:
    std::string folder_;
};

// Member order matters: events is built from clock, inotify and diagnostics, so these come first
// and are destroyed after it. The live source refers to these members too, so tests create it
// after the fixture.
struct Fixture {
    test::ScratchDirectory scratch;
    SystemFileSystem files;
    test::ManualMainQueue main;
    test::FixedDateClock clock{Date{test::logNoon + 60}};
    SystemInotifyCalls inotify;
    test::CapturingDiagnostics diagnostics;
    InotifyEventSource events{clock, {inotify, diagnostics}};
    std::string support = scratch / "ved.iver.uva";
    std::vector<std::vector<RedeTask>> received;

    LogDirectoryObserver::Environment environment() { return {files, main, clock, events, diagnostics}; }
    std::unique_ptr<LiveAgentSource> live(const LogDirectories& directories, bool cache = false) {
        // Without the cache flag no cursor folder is passed.
        auto source = std::make_unique<LiveAgentSource>(
            directories, cache ? std::optional(sessionCursorsFolder(support)) : std::nullopt, environment());
        source->setOnTasks([this](std::vector<RedeTask> tasks) { received.push_back(std::move(tasks)); });
        return source;
    }
};

TEST(LiveAgentSourceSystem, WithoutGrantsOnlyEmptyListsArrive) {
    Fixture f;
    LogDirectories directories(f.support, f.files);
    auto live = f.live(directories);
    EXPECT_EQ(
        live->health(),
        (SourceHealthMap{{"x", SourceHealth::permission}, {"c", SourceHealth::permission}, {"u", SourceHealth::off}}));
    live->start();
    // One list from the live source itself and one from each of its three children, all before
    // start() returns.
    EXPECT_EQ(f.received.size(), 4u);
    for (const auto& list : f.received) EXPECT_TRUE(list.empty());
    live->stop();
}

TEST(LiveAgentSourceSystem, AGrantedAgentFollowsItsObserver) {
    Fixture f;
    const std::string logs = f.scratch / "sessions";
    fs::create_directories(logs);
    // The temporary stream closes at the end of the statement, so the line is on disk before
    // anything reads the folder.
    std::ofstream(logs + "/rollout.jsonl") << test::codexPrompt("Granted");
    LogDirectories directories(f.support, f.files);
    Picker picker(logs);
    // The grant comes before live(), because the adapter type is checked right after construction.
    ASSERT_TRUE(chooseDirectory(Agent::codex, directories, nullptr, picker));

    auto live = f.live(directories, true);
    EXPECT_NE(dynamic_cast<const CodexAdapter*>(live->sources()[0].get()), nullptr);
    // Granted but not started reads as off, while the agent without a grant reports permission. It
    // turns to ok once the log has been read.
    EXPECT_EQ(live->health(),
              (SourceHealthMap{{"x", SourceHealth::off}, {"c", SourceHealth::permission}, {"u", SourceHealth::off}}));
    live->start();
    // Results arrive through the main queue, so it must be pumped. back() is valid here because
    // start() has already delivered a list.
    ASSERT_TRUE(f.main.runUntil([&] { return !f.received.back().empty(); }));
    EXPECT_EQ(f.received.back()[0].title, "Granted");
    EXPECT_EQ(live->health().at("x"), SourceHealth::ok);
    EXPECT_TRUE(fs::exists(sessionCursorsFolder(f.support)));

    // Appends just before stopping, so a change may still be on its way. Draining the queue
    // afterwards must not let it reach the callback.
    std::ofstream(logs + "/rollout.jsonl", std::ios::app) << test::codexPrompt("After stop", 1);
    live->stop();
    const auto count = f.received.size();
    f.main.drain();
    EXPECT_EQ(f.received.size(), count);
}

} // namespace
} // namespace rede
