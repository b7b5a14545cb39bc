/*
 * Checks which diagnostics reach standard error when the kernel's inotify queue overflows, with
 * default settings and with logging rules. The disabled probe causes a real overflow and then logs
 * one debug and one info line; the two tests below run it in a child process with a controlled
 * environment and search its standard error. The probe's own assertions reach them through the
 * exit code.
 */
#include "kit/platform/clock.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "kit/platform/serial_queue.hpp"
#include "mac/ui/qt_diagnostics.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_in_child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

namespace rede {
namespace {

constexpr DiagnosticCategory filesLog{"rede.files"};

// If the file cannot be opened, the stream has already failed and the read leaves 16384 in place.
int queuedEventLimit() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    int limit = 16384;
    in >> limit;
    return limit;
}

// Run alone in a fresh process by the tests below: the application's
// diagnostics and a real inotify stream whose queue the kernel overflows.
TEST(QtDiagnosticsProbe, DISABLED_AnInotifyOverflow) {
    // The stream is given references to these objects and the callback captures the locals below,
    // so they are declared before it and outlive it.
    QtDiagnostics diagnostics;
    test::ScratchDirectory scratch;
    SystemClock clock;
    SystemInotifyCalls inotify;
    SerialQueue queue{"probe"};
    std::promise<void> rescanned;
    bool told = false;
    auto created =
        InotifyEventStream::create(queue, clock, scratch.path(), InotifyEventStream::defaultLatency,
                                   [&](std::span<const FileSystemEvent> events) {
                                       for (const auto& event : events) {
                                           // Just a rescan request for the watched folder itself
                                           // counts as the sign of an overflow. A promise can be
                                           // set once and throws the second time, hence the flag.
                                           if (event.path != scratch.path() || !event.mustScanSubdirectories || told)
                                               continue;
                                           told = true;
                                           rescanned.set_value();
                                       }
                                   },
                                   {inotify, diagnostics});
    ASSERT_TRUE(created.ok()) << created.error().message();
    auto stream = std::move(*created);
    ASSERT_TRUE(queue.sync([&] { return stream->start(); }));

    // The queue reads nothing while more files appear than the kernel keeps events for.
    const int files = queuedEventLimit() + 64;
    // The files are created on the queue itself. It runs one block at a time, so the stream's
    // reading has to wait until the loop is done.
    queue.sync([&] {
        for (int i = 0; i < files; ++i) std::ofstream(scratch / std::to_string(i));
    });
    // Waits until the overflow has been handled, so the warning is due before the child ends.
    ASSERT_EQ(rescanned.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    diagnostics.debug(filesLog) << "a debug line";
    diagnostics.info(filesLog) << "an info line";
    stream.reset();
}

TEST(QtDiagnostics, AnInotifyOverflowIsAWarningOnStandardErrorWithoutLoggingRules) {
    const auto run = test::runTestInChild("QtDiagnosticsProbe.DISABLED_AnInotifyOverflow");
    // gtest also exits with 0 when a filter matches no test, so the search for the warning below
    // is what proves that the probe ran.
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_NE(run.standardError.find("rede.files: inotify queue overflowed; watching"), std::string::npos)
        << run.standardError;
    EXPECT_EQ(run.standardError.find("a debug line"), std::string::npos);
    EXPECT_EQ(run.standardError.find("an info line"), std::string::npos);
}

TEST(QtDiagnostics, LoggingRulesStillChooseWhatIsShown) {
    // The rules turn the warning off and debug on but leave info alone. The probe passes only
    // after a rescan request, so a missing warning means it was filtered, and the debug line shows
    // that the rules arrived in the child.
    const auto run = test::runTestInChild("QtDiagnosticsProbe.DISABLED_AnInotifyOverflow",
                                          {"QT_LOGGING_RULES=rede.files.warning=false;rede.files.debug=true"});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.standardError.find("overflowed"), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("rede.files: a debug line"), std::string::npos) << run.standardError;
    EXPECT_EQ(run.standardError.find("an info line"), std::string::npos);
}

} // namespace
} // namespace rede
