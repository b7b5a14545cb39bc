// A tray app that runs for months: sessions begin, finish and are deleted,
// or kept as agents keep them, day after day on a fake clock, and what one
// observer and the shared id allocator hold is measured after each round.
//
//   bench_soak [--rounds 40] [--sessions 250] [--tasks 4] [--hours 6] [--keep]
//
// Each round writes SESSIONS Codex logs of TASKS finished prompts each, waits
// for their delivery, deletes them (unless --keep) and waits for the delivery
// without them; then HOURS pass. Printed per round: tasks seen so far, the
// observer's logs with a parser and logs at rest, its frozen tasks (and
// copies), the allocator's ids and sessions, the heap in use (mallinfo2) and
// the resident set. The last lines give the heap and resident growth per
// 10,000 tasks over all rounds and over the rounds after the task window (a
// day) filled: with --keep, that is what each task older than the window costs.
#include "kit/logs/log_directory_observer.hpp"
#include "kit/logs/observed_task_window.hpp"
#include "kit/model/stable_id_allocator.hpp"
#include "kit/platform/date.hpp"
#include "kit/platform/diagnostics.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "measure/process_memory.hpp"
#include "support/fixed_date_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/scratch_directory.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace rede;

namespace {

std::string record(Date at, std::string_view payload) {
    return "{\"timestamp\":\"" + formatRFC3339(at) + "\",\"type\":\"event_msg\",\"payload\":" + std::string(payload) +
           "}\n";
}

// A session of `tasks` prompts, each answered and finished, as Codex writes it.
std::string session(Date at, int tasks, int serial) {
    std::string out;
    for (int t = 0; t < tasks; ++t) {
        out += record(at, "{\"type\":\"user_message\",\"message\":\"Fix the flaky build step " +
                              std::to_string(serial) + "." + std::to_string(t) + " and explain what went wrong\"}");
        out += record(at, "{\"type\":\"agent_message\",\"message\":\"Done: the cache key now includes the "
                          "compiler version.\"}");
        out += record(at, "{\"type\":\"task_complete\"}");
    }
    return out;
}

struct Figures {
    long long tasks = 0;
    double heapKiB = 0;
    long residentKiB = 0;
};

void slope(const char* what, const Figures& from, const Figures& to) {
    const double per = 10'000.0 / static_cast<double>(to.tasks - from.tasks);
    std::printf("%s: heap %+.1f KiB, resident %+.1f KiB per 10,000 tasks (%lld tasks)\n", what,
                (to.heapKiB - from.heapKiB) * per, static_cast<double>(to.residentKiB - from.residentKiB) * per,
                to.tasks - from.tasks);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 40, sessions = 250, tasks = 4;
    double hours = 6;
    bool keep = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--keep") {
            keep = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return 2;
        }
        if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (arg == "--sessions")
            sessions = std::atoi(argv[i + 1]);
        else if (arg == "--tasks")
            tasks = std::atoi(argv[i + 1]);
        else if (arg == "--hours")
            hours = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    test::ScratchDirectory scratch;
    const std::string root = scratch / "sessions";
    fs::create_directories(root);
    SystemFileSystem files;
    test::ManualMainQueue main;
    const Date start = Date::fromUnix(1'767'614'400); // 2026-01-05T12:00:00Z
    test::FixedDateClock clock{start};
    SystemInotifyCalls inotify;
    SyslogDiagnostics diagnostics;
    InotifyEventSource events{clock, {inotify, diagnostics}};
    auto observer =
        LogDirectoryObserver::create(root, Agent::codex, std::nullopt, {files, main, clock, events, diagnostics});
    std::size_t deliveries = 0, delivered = 0;
    std::uint64_t parsed = 0;
    observer->setOnReadMetrics([&](const LogReadMetrics& metrics) { parsed = metrics.parsedBytes; });
    observer->setOnUpdate([&](std::vector<RedeTask> shown, SourceHealth) {
        ++deliveries;
        delivered = shown.size();
    });
    observer->start();
    if (!main.runUntil([&] { return deliveries > 0; })) return 1;

    const int windowRounds = static_cast<int>(ObservedTaskWindow::finishedHorizonSeconds / (hours * 3600)) + 1;
    std::printf("%5s %9s %6s %7s %8s %7s %8s %9s %10s %11s\n", "round", "tasks", "logs", "resting", "frozen", "copies",
                "ids", "sessions", "heap KiB", "rss KiB");
    std::vector<Figures> figures;
    std::uint64_t written = 0;
    long long seen = 0;
    for (int r = 0; r < rounds; ++r) {
        if (r > 0) clock.pass(hours * 3600);
        std::vector<std::string> logs;
        for (int s = 0; s < sessions; ++s) {
            logs.push_back(root + "/rollout-" + std::to_string(r) + "-" + std::to_string(s) + ".jsonl");
            const std::string bytes = session(clock.now(), tasks, r * sessions + s);
            test::writeAll(logs.back(), bytes);
            written += bytes.size();
        }
        if (!main.runUntil([&] { return parsed >= written; }, std::chrono::seconds(120))) return 1;
        if (!keep) {
            for (const auto& log : logs) fs::remove(log);
            if (!main.runUntil([&] { return delivered == 0; }, std::chrono::seconds(120))) return 1;
        }
        seen += static_cast<long long>(sessions) * tasks;

        const auto held = observer->holdingsForTesting();
        const auto census = StableIDAllocator::shared().censusForTesting();
        figures.push_back({seen, heapKiB(), residentKiB()});
        std::printf("%5d %9lld %6zu %7zu %8zu %7zu %8zu %9zu %10.0f %11ld\n", r, seen, held.logs, held.resting,
                    held.frozen, held.copies, census.ids, census.sessions, figures.back().heapKiB,
                    figures.back().residentKiB);
        std::fflush(stdout);
    }
    observer->stop();
    main.drain();
    if (figures.size() >= 2) slope("all rounds", figures.front(), figures.back());
    if (static_cast<int>(figures.size()) > windowRounds + 1) {
        slope("window full", figures[static_cast<std::size_t>(windowRounds)], figures.back());
    }
    return 0;
}
