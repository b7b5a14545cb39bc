// One appended line, on roots of growing size: the latency from appending a
// line that begins a task to its delivery on the main queue (p50, p99, max),
// and the system calls the whole process makes per append, counted by
// strace attached to it for a second series of appends. Each root is one
// agent's folder of a generated corpus: Codex's one folder per day, Claude
// Code's one folder per project. The observer runs as the application runs
// it: with a worker pool for its first scan and the checkpoint cache on.
//
//   bench_append [--dir DIR] [--logs 300,2000,10000] [--appends 200] [--counted 60]
// DIR keeps the generated roots between runs (default: a fresh temporary folder).
// Without strace on the PATH the system calls are not counted.
#include "kit/logs/log_directory_observer.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "kit/platform/worker_pool.hpp"
#include "measure/cpu_seconds.hpp"
#include "measure/observed_logs.hpp"
#include "support/fixed_date_clock.hpp"
#include "support/log_corpus.hpp"
#include "support/manual_main_queue.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rede;
using Steady = std::chrono::steady_clock;

extern char** environ;

namespace {

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Writes a corpus whose agent folders hold about `logs` logs each, small
// ones: what an append costs does not depend on how long the other logs are.
void generate(const std::string& dir, std::size_t logs) {
    corpus::Options options;
    options.files = logs * 20 / 9; // 45% Codex, 45% Claude Code
    options.totalBytes = options.files * 6000;
    options.noise = false;
    corpus::LogCorpus(options).writeTo(dir);
}

// strace attached to this whole process (every thread) until stop(); the
// calls it counted, per system call.
class SyscallCounter {
public:
    static bool available() { return std::system("strace -V > /dev/null 2>&1") == 0; }

    explicit SyscallCounter(std::string output) : output_(std::move(output)) {
        const std::string pid = std::to_string(::getpid());
        std::vector<std::string> args{"strace", "-f", "-c", "-q", "-o", output_, "-p", pid};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "strace", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        // Attached once every thread names a tracer.
        for (int i = 0; pid_ && i < 500 && !everyThreadTraced(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    std::map<std::string, long> stop() {
        std::map<std::string, long> out;
        if (!pid_) return out;
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::ifstream in(output_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> tokens;
            for (std::string token; fields >> token;) tokens.push_back(token);
            if (tokens.size() < 5 || tokens[0] == "%") continue;
            out[tokens.back()] = std::strtol(tokens[3].c_str(), nullptr, 10);
        }
        return out;
    }

private:
    static bool everyThreadTraced() {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with("TracerPid:") && std::strtol(line.c_str() + 10, nullptr, 10) == 0) return false;
            }
        }
        return true;
    }

    std::string output_;
    pid_t pid_ = 0;
};

struct Figures {
    std::size_t logs = 0;
    std::vector<double> latencies; // ms, sorted
    std::vector<double> cpu;       // ms of the whole process, from the append to its delivery
    std::size_t shown = 0;         // tasks in the last delivery
    std::map<std::string, long> calls;
    int counted = 0;
};

double at(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

// The log to append to: for Codex a session without turn events, where a
// user message begins a task.
fs::path targetOf(Agent agent, const std::string& root) {
    std::vector<fs::path> logs;
    forEachObservedLog(agent, root, [&](const fs::directory_entry& entry) { logs.push_back(entry.path()); });
    std::sort(logs.begin(), logs.end());
    std::rotate(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(logs.size() / 2), logs.end());
    for (const auto& log : logs) {
        if (agent == Agent::claude || test::readAll(log.string()).find("\"task_started\"") == std::string::npos) {
            return log;
        }
    }
    return {};
}

std::string lineFor(Agent agent, const std::string& title, int i) {
    return agent == Agent::codex ? test::codexPrompt(title, i % 3600)
                                 : test::claudePrompt(title, "bench-" + std::to_string(i), i % 3600);
}

Figures measure(Agent agent, const std::string& root, const std::string& cache, int appends, int counted,
                bool countCalls) {
    SystemFileSystem files;
    test::FixedDateClock clock{Date{test::logNoon + 600}};
    test::ManualMainQueue main;
    SystemInotifyCalls inotify;
    SyslogDiagnostics diagnostics;
    InotifyEventSource events{clock, {inotify, diagnostics}};
    WorkerPool pool;
    fs::remove_all(cache);
    auto observer = LogDirectoryObserver::create(root, agent, cache, {files, main, clock, events, diagnostics, &pool});
    std::vector<RedeTask> latest;
    int deliveries = 0;
    observer->setOnUpdate([&](std::vector<RedeTask> tasks, SourceHealth) {
        latest = std::move(tasks);
        ++deliveries;
    });
    observer->start();
    main.runUntil([&] { return deliveries > 0; }, std::chrono::minutes(10));

    Figures out;
    out.logs = observer->holdingsForTesting().logs;
    const fs::path target = targetOf(agent, root);
    const auto targetSize = fs::file_size(target);
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    auto appendOne = [&](int i) {
        const std::string title = "bench append " + std::to_string(i);
        // Appends come one at a time, with the stream quiet before each.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        main.drain();
        const auto begin = Steady::now();
        const double cpuBegin = cpuSeconds();
        const std::string line = lineFor(agent, title, i);
        (void)!::write(fd, line.data(), line.size());
        const bool seen = main.runUntil(
            [&] {
                return std::any_of(latest.begin(), latest.end(), [&](const RedeTask& t) { return t.title == title; });
            },
            std::chrono::seconds(30));
        if (!seen) std::fprintf(stderr, "append %d was never delivered\n", i);
        out.cpu.push_back((cpuSeconds() - cpuBegin) * 1000);
        return std::chrono::duration<double, std::milli>(Steady::now() - begin).count();
    };
    for (int i = 0; i < appends; ++i) out.latencies.push_back(appendOne(i));
    std::sort(out.latencies.begin(), out.latencies.end());
    std::sort(out.cpu.begin(), out.cpu.end());
    out.shown = latest.size();
    if (countCalls) {
        SyscallCounter counter(cache + ".strace");
        for (int i = 0; i < counted; ++i) appendOne(appends + i);
        out.calls = counter.stop();
        out.counted = counted;
    }
    observer->stop();
    main.drain();
    ::close(fd);
    fs::resize_file(target, targetSize);
    return out;
}

long sum(const std::map<std::string, long>& calls, std::initializer_list<const char*> names) {
    long total = 0;
    for (const char* name : names) {
        if (const auto found = calls.find(name); found != calls.end()) total += found->second;
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::vector<std::size_t> sizes{300, 2000, 10000};
    int appends = 200;
    int counted = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir") {
            dir = argv[i + 1];
        } else if (arg == "--logs") {
            sizes.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
        } else if (arg == "--appends") {
            appends = std::atoi(argv[i + 1]);
        } else if (arg == "--counted") {
            counted = std::atoi(argv[i + 1]);
        }
    }
    const bool temporary = dir.empty();
    if (temporary) dir = (fs::temp_directory_path() / ("rede-append-" + std::to_string(::getpid()))).string();
    const bool countCalls = counted > 0 && SyscallCounter::available();
    if (!countCalls) std::printf("strace not found: system calls not counted\n");

    std::printf("append -> delivery on one agent's root of N logs (%d appends 120 ms apart; system calls of the "
                "whole process per append over %d more, strace attached; the appending write is one of them)\n",
                appends, counted);
    std::printf("(cpu: the whole process's CPU time from an append to its delivery, median; shown: tasks delivered)\n");
    std::printf("%-7s %7s %7s %8s %8s %8s %8s %8s %10s %7s %8s %7s %7s   load\n", "agent", "logs", "shown", "p50 ms",
                "p99 ms", "max ms", "cpu ms", "calls", "file calls", "statx", "getdents", "openat", "pread");
    for (const std::size_t size : sizes) {
        const std::string corpusDir = dir + "/logs-" + std::to_string(size);
        if (!fs::exists(corpusDir + "/codex")) {
            std::fprintf(stderr, "generating about %zu logs per agent under %s\n", size, corpusDir.c_str());
            generate(corpusDir, size);
        }
        for (const Agent agent : {Agent::codex, Agent::claude}) {
            const std::string root = corpusDir + "/" + std::string(corpus::LogCorpus::folder(agent));
            const Figures f =
                measure(agent, root, dir + "/cursors-" + std::string(rawValue(agent)), appends, counted, countCalls);
            const double per = f.counted > 0 ? 1.0 / f.counted : 0;
            long total = 0;
            for (const auto& [name, count] : f.calls) total += name == "total" ? 0 : count;
            const long stats = sum(f.calls, {"statx", "newfstatat", "fstat", "lstat", "stat"});
            const long dents = sum(f.calls, {"getdents64"});
            const long opens = sum(f.calls, {"openat", "open"});
            const long reads = sum(f.calls, {"pread64", "read"});
            const long fileCalls = stats + dents + opens + reads +
                                   sum(f.calls, {"close", "rename", "fsync", "mkdir", "unlink", "chmod", "fchmod"});
            std::printf("%-7s %7zu %7zu %8.1f %8.1f %8.1f %8.2f %8.1f %10.1f %7.1f %8.1f %7.1f %7.1f   %s\n",
                        std::string(rawValue(agent)).c_str(), f.logs, f.shown, at(f.latencies, 0.50),
                        at(f.latencies, 0.99), f.latencies.empty() ? 0 : f.latencies.back(), at(f.cpu, 0.50),
                        static_cast<double>(total) * per, static_cast<double>(fileCalls) * per,
                        static_cast<double>(stats) * per, static_cast<double>(dents) * per,
                        static_cast<double>(opens) * per, static_cast<double>(reads) * per, loadAverage().c_str());
        }
    }
    if (temporary) fs::remove_all(dir);
    return 0;
}
