// Watching a generated log corpus the way the application does:
//   (a) cold start of the three agents' observers until each has delivered,
//       each start a fresh process, against bare simdjson DOM over the same
//       lines in one thread of this one (its CPU time) and a plain sequential
//       parse; with the peak resident memory of the cold start per task parsed;
//   (b) warm start from parse checkpoints, also in fresh processes, against (a);
//   (c) latency from appending one line that begins a task to its delivery on
//       the main queue (p50, p99);
//   (d) bytes written to the checkpoint folder per line appended to a session
//       of about 1,000 tasks, over a minute of appends at 1 and at 10 lines/s;
//   (e) the reader alone reading on after one appended line, and its check of the bytes before the cursor;
//   and whether idle observers wake up at all.
//
//   bench_watch [--dir DIR] [--size 1G] [--files N] [--shape mixed|claude-heavy] [--appends 200]
//               [--session-tasks 1000]
// DIR keeps the generated corpus between runs (default: a fresh temporary folder); the shape and
// the number of logs (by default as the shape has them) apply when it is generated.
// Cold and warm starts are medians of REDE_BENCH_ROUNDS (5) and REDE_BENCH_WARM_ROUNDS (5) rounds.
// The observers share one worker pool, as in the application.
// For profiling, REDE_BENCH_ONLY_WARM=N runs only N warm starts on the checkpoints in DIR;
// --child cold|warm DIR runs one start and prints its figures (what the rounds run);
// REDE_BENCH_ONLY_COLD=1 stops after (a).
#include "kit/logs/json_line_buffer.hpp"
#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/log_layout.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "kit/platform/main_queue.hpp"
#include "kit/platform/worker_pool.hpp"
#include "mac/sources/live_agent_source.hpp"
#include "mac/sources/log_agent_source.hpp"
#include "measure/cpu_seconds.hpp"
#include "measure/median.hpp"
#include "measure/observed_logs.hpp"
#include "measure/process_memory.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/log_corpus.hpp"
#include "support/manual_main_queue.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rede;
using Seconds = std::chrono::duration<double>;
using Steady = std::chrono::steady_clock;

namespace {

// The bench's main thread plays the application's, running the queue's work
// as it arrives; a whole cold start may take minutes on a slow machine.
using BenchMainQueue = test::ManualMainQueue;
constexpr std::chrono::seconds startTimeout(600);

// Counts the deliveries of the source it wraps.
class CountingSource final : public AgentSource {
public:
    explicit CountingSource(std::unique_ptr<AgentSource> inner) : inner_(std::move(inner)) {}
    SourceHealthMap health() const override { return inner_->health(); }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override {
        inner_->setOnTasks([this](std::vector<RedeTask> tasks) {
            ++deliveries;
            if (onTasks_) onTasks_(std::move(tasks));
        });
        inner_->start();
    }
    void stop() override { inner_->stop(); }
    void focus(std::string_view id) override { inner_->focus(id); }
    int deliveries = 0;

private:
    std::unique_ptr<AgentSource> inner_;
    TaskCallback onTasks_;
};

struct Live {
    std::unique_ptr<LiveAgentSource> source;
    std::vector<CountingSource*> counters;
    std::vector<RedeTask> latest;
    std::shared_ptr<std::vector<LogReadMetrics>> metrics = std::make_shared<std::vector<LogReadMetrics>>(3);
    // When each observer's first delivery reached the main thread.
    std::shared_ptr<std::vector<Steady::time_point>> firstDelivery =
        std::make_shared<std::vector<Steady::time_point>>(3);

    LogReadMetrics total() const {
        LogReadMetrics sum;
        for (const auto& m : *metrics) {
            sum.parsedBytes += m.parsedBytes;
            sum.validationBytes += m.validationBytes;
            sum.cacheHits += m.cacheHits;
        }
        return sum;
    }
};

Live makeLive(const std::string& corpus, const std::optional<std::string>& cache,
              LogDirectoryObserver::Environment environment) {
    Live live;
    std::vector<std::unique_ptr<AgentSource>> sources;
    auto add = [&](std::unique_ptr<LogAgentSource> inner) {
        inner->observer().setOnReadMetrics(
            [metrics = live.metrics, first = live.firstDelivery, i = live.counters.size()](const LogReadMetrics& m) {
                (*metrics)[i] = m;
                if ((*first)[i] == Steady::time_point{}) (*first)[i] = Steady::now();
            });
        auto counting = std::make_unique<CountingSource>(std::move(inner));
        live.counters.push_back(counting.get());
        sources.push_back(std::move(counting));
    };
    add(std::make_unique<CodexAdapter>(corpus + "/codex", cache, environment));
    add(std::make_unique<ClaudeCodeAdapter>(corpus + "/claude", cache, environment));
    add(std::make_unique<CursorAgentSource>(corpus + "/cursor", cache, environment));
    live.source = std::make_unique<LiveAgentSource>(std::move(sources), environment.clock, environment.workers);
    return live;
}

double startUntilDelivered(Live& live, BenchMainQueue& main) {
    live.source->setOnTasks([&live](std::vector<RedeTask> tasks) { live.latest = std::move(tasks); });
    const auto begin = Steady::now();
    live.source->start();
    main.runUntil(
        [&] {
            return std::all_of(live.counters.begin(), live.counters.end(), [](auto* c) { return c->deliveries > 0; });
        },
        startTimeout);
    return Seconds(Steady::now() - begin).count();
}

struct CorpusLog {
    fs::path path;
    Agent agent;
};

// The logs the three observers read, found by the observers' own layout
// rules, each agent's root walked in name order.
std::vector<CorpusLog> corpusLogs(const std::string& corpus, std::optional<Agent> only = std::nullopt) {
    std::vector<CorpusLog> out;
    for (const Agent agent : {Agent::codex, Agent::claude, Agent::cursor}) {
        if (only && agent != *only) continue;
        const std::string root = corpus + "/" + std::string(corpus::LogCorpus::folder(agent));
        std::vector<fs::path> found;
        forEachObservedLog(agent, root, [&](const fs::directory_entry& entry) { found.push_back(entry.path()); });
        std::sort(found.begin(), found.end());
        for (auto& path : found) out.push_back({std::move(path), agent});
    }
    return out;
}

// Reads and parses every log once, in one thread, with nothing else around it.
double rawParse(const std::string& corpus, std::uint64_t& bytes, std::size_t& tasks) {
    const auto files = corpusLogs(corpus);
    std::vector<std::uint8_t> chunk(65'536);
    const auto begin = Steady::now();
    for (const auto& [path, agent] : files) {
        SessionLogParser parser(agent, path.stem().string());
        JSONLineBuffer buffer(JSONLineBuffer::observerMaximumLineBytes);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        for (;;) {
            const auto n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            bytes += static_cast<std::uint64_t>(n);
            buffer.append(std::span(chunk.data(), static_cast<std::size_t>(n)),
                          [&parser](std::string_view line) { parser.consume(line); });
        }
        ::close(fd);
        tasks += parser.tasks().size();
    }
    return Seconds(Steady::now() - begin).count();
}

double threadCPUSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Timing {
    double cpu = 0; // of the thread
    double wall = 0;
};

// Bare simdjson DOM over every complete line of every log, one thread, the
// bytes already in memory: the single-thread reference rate. Timed by the
// thread's own CPU clock: on a busy machine the wall clock also counts the
// time the thread waited for a core, which would flatter every ratio to it.
Timing bareDOM(const std::string& corpus) {
    simdjson::dom::parser parser;
    Timing out;
    for (const auto& log : corpusLogs(corpus)) {
        const std::string bytes = test::readAll(log.path.string());
        const auto begin = Steady::now();
        const double cpuBegin = threadCPUSeconds();
        std::size_t start = 0;
        for (auto end = bytes.find('\n'); end != std::string::npos; start = end + 1, end = bytes.find('\n', start)) {
            const std::size_t length = end - start;
            if (length == 0 || length > static_cast<std::size_t>(JSONLineBuffer::observerMaximumLineBytes)) continue;
            (void)parser.parse(bytes.data() + start, length, true).error();
        }
        out.cpu += threadCPUSeconds() - cpuBegin;
        out.wall += Seconds(Steady::now() - begin).count();
    }
    return out;
}

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

void append(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

std::uint64_t folderBytes(const std::string& dir) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// Context switches per thread (by name and id) of every thread but the calling one.
std::map<std::string, std::uint64_t> otherThreadsSwitches() {
    std::map<std::string, std::uint64_t> out;
    const std::string self = std::to_string(::gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        std::uint64_t switches = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) name = line.substr(6);
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
            }
        }
        out[name + "/" + task.path().filename().string()] = switches;
    }
    return out;
}

// The high-water mark of this process's own memory: ru_maxrss would also
// count the parent's, which a child spawned with vfork shares until exec.
long peakRSSKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The machine's load over the last minute, as the kernel reports it.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// How busy the process's cores were while a start ran: the CPU time of every
// thread but the sampler's, taken each millisecond and summed per 10 ms of
// wall time. Each thread's own clock is read, because the process's clock
// counts the time of threads running on other cores only at the scheduler's
// tick: seven busy threads read as 5.2 cores in one bin out of three. Reading
// a few dozen threads' clocks takes the sampler tens of microseconds.
class BusyCores {
public:
    static constexpr auto bin = std::chrono::milliseconds(10);

    BusyCores() : begin_(Steady::now()), sampler_([this] { sample(); }) {}
    ~BusyCores() { stop(); }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    // Ends the sampling at the end of the start; returns the busy cores of
    // each bin, the last one over its own length.
    std::vector<double> stop() {
        if (sampler_.joinable()) {
            {
                std::lock_guard guard(lock_);
                done_ = true;
            }
            changed_.notify_all();
            sampler_.join();
            record(Steady::now(), cpuNow());
            const double width = Seconds(bin).count();
            cores_.assign(cpuPerBin_.size(), 0.0);
            for (std::size_t i = 0; i < cpuPerBin_.size(); ++i) {
                const double length = std::min(width, lastWall_ - static_cast<double>(i) * width);
                cores_[i] = length > 0 ? cpuPerBin_[i] / length : 0;
            }
        }
        return cores_;
    }

private:
    // The CPU time of the process's threads, a thread that has ended counted
    // with its last reading.
    double cpuNow() {
        const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
        while (const dirent* entry = tasks ? ::readdir(tasks.get()) : nullptr) {
            const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            if (tid <= 0 || tid == samplerTID_) continue;
            // The kernel's per-thread scheduler clock, as pthread_getcpuclockid makes it.
            const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
            timespec t{};
            if (::clock_gettime(clock, &t) == 0) {
                threadCPU_[tid] = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
            }
        }
        double sum = 0;
        for (const auto& [tid, seconds] : threadCPU_) sum += seconds;
        return sum;
    }

    void sample() {
        samplerTID_ = ::gettid();
        lastCPU_ = cpuNow();
        std::unique_lock guard(lock_);
        while (!changed_.wait_for(guard, std::chrono::milliseconds(1), [this] { return done_; })) {
            guard.unlock();
            record(Steady::now(), cpuNow());
            guard.lock();
        }
    }

    // Spreads the CPU time since the last sample over the bins that the
    // wall time since then covered.
    void record(Steady::time_point at, double cpu) {
        const double wall = Seconds(at - begin_).count();
        const double width = Seconds(bin).count();
        const double spent = cpu - lastCPU_;
        const double span = wall - lastWall_;
        if (span > 0) {
            const auto last = static_cast<std::size_t>(wall / width);
            if (cpuPerBin_.size() <= last) cpuPerBin_.resize(last + 1, 0.0);
            for (auto i = static_cast<std::size_t>(lastWall_ / width); i <= last; ++i) {
                const double overlap = std::min(wall, static_cast<double>(i + 1) * width) -
                                       std::max(lastWall_, static_cast<double>(i) * width);
                if (overlap > 0) cpuPerBin_[i] += spent * overlap / span;
            }
        }
        lastCPU_ = cpu;
        lastWall_ = wall;
    }

    const Steady::time_point begin_;
    pid_t samplerTID_ = 0;
    std::map<pid_t, double> threadCPU_;
    double lastCPU_ = 0, lastWall_ = 0;
    std::vector<double> cpuPerBin_, cores_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread sampler_;
};

// The file system, counting what is written atomically (checkpoints).
class WriteCounter final : public test::ForwardingFileSystem {
public:
    struct Totals {
        std::uint64_t bytes = 0;
        std::uint64_t writes = 0;
    };
    using ForwardingFileSystem::ForwardingFileSystem;

    std::error_code writeAtomically(const std::string& p, std::span<const std::byte> b) const override {
        count(b.size());
        return ForwardingFileSystem::writeAtomically(p, b);
    }
    std::error_code writeAtomically(const std::string& p, std::span<const std::byte> b,
                                    Durability durability) const override {
        count(b.size());
        return ForwardingFileSystem::writeAtomically(p, b, durability);
    }
    void reset() {
        std::lock_guard guard(lock_);
        totals_ = {};
    }
    Totals totals() const {
        std::lock_guard guard(lock_);
        return totals_;
    }

private:
    void count(std::size_t bytes) const {
        std::lock_guard guard(lock_);
        totals_.bytes += bytes;
        ++totals_.writes;
    }
    mutable std::mutex lock_;
    mutable Totals totals_;
};

// Real dates with an uptime the bench moves on.
class SteppedClock final : public Clock {
public:
    double uptime() const override { return start_ + stepped_.load(); }
    Date now() const override { return system_.now(); }
    void advance(double seconds) { stepped_.store(stepped_.load() + seconds); }

private:
    SystemClock system_;
    double start_ = SystemClock().uptime();
    std::atomic<double> stepped_{0};
};

// The platform services the observers run on, the ones the application makes.
struct Platform {
    SystemFileSystem files;
    SystemClock clock;
    BenchMainQueue main;
    SystemInotifyCalls inotify;
    SyslogDiagnostics diagnostics;
    InotifyEventSource events{clock, {inotify, diagnostics}};

    LogDirectoryObserver::Environment environment(WorkerPool& pool) {
        return {files, main, clock, events, diagnostics, &pool};
    }
};

// One start in this process: prints "seconds peakKiB baselineKiB cacheHits",
// then the resident and the heap in use (KiB) once the workers are idle.
int runChild(const std::string& mode, const std::string& dir) {
    Platform platform;
    WorkerPool pool(
        static_cast<std::size_t>(envInt("REDE_BENCH_WORKERS", static_cast<int>(WorkerPool::defaultSize()))));
    pool.setOnIdle([] { LogFileReader::releaseThreadMemory(); });
    const long baseline = peakRSSKiB();
    const std::optional<std::string> cache =
        mode == "warm" ? std::optional<std::string>(dir + "/SessionCursors") : std::nullopt;
    Live live = makeLive(dir + "/corpus", cache, platform.environment(pool));
    BusyCores busy;
    const double seconds = startUntilDelivered(live, platform.main);
    const std::vector<double> cores = busy.stop();
    const long peak = peakRSSKiB();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the workers go idle
    std::printf("%.6f %ld %ld %lld %ld %.0f %.6f\n", seconds, peak, baseline,
                static_cast<long long>(live.total().cacheHits), residentKiB(), heapKiB(), cpuSeconds());
    for (const double c : cores) std::printf(" %.2f", c);
    std::printf("\n");
    live.source->stop();
    platform.main.drain();
    return 0;
}

struct ChildFigures {
    double seconds = 0;
    long peakKiB = 0, baselineKiB = 0;
    long long cacheHits = 0;
    long idleKiB = 0;
    double heapKiB = 0;
    double cpuSeconds = 0;         // of the whole child, start-up included
    std::vector<double> busyCores; // per 10 ms of the start
};

// Runs this program again as `--child mode dir` and reads what it printed.
ChildFigures spawnChild(const std::string& mode, const std::string& dir) {
    int pipe[2];
    if (::pipe(pipe) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{self, "--child", mode, dir};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildFigures figures;
    if (std::sscanf(out.c_str(), "%lf %ld %ld %lld %ld %lf %lf", &figures.seconds, &figures.peakKiB,
                    &figures.baselineKiB, &figures.cacheHits, &figures.idleKiB, &figures.heapKiB,
                    &figures.cpuSeconds) != 7) {
        std::fprintf(stderr, "child %s failed: %s\n", mode.c_str(), out.c_str());
        std::exit(1);
    }
    if (const auto line = out.find('\n'); line != std::string::npos) {
        std::istringstream rest(out.substr(line + 1));
        for (double c; rest >> c;) figures.busyCores.push_back(c);
    }
    return figures;
}

void generate(const std::string& dir, corpus::Options options) { corpus::LogCorpus(options).writeTo(dir); }

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    corpus::Options options;
    options.totalBytes = 1ull << 30;
    options.files = 0;
    std::string shape = "mixed";
    int appends = 200;
    std::size_t sessionTasks = 1000;
    if (argc == 4 && std::string_view(argv[1]) == "--child") return runChild(argv[2], argv[3]);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--size")
            options.totalBytes = corpus::parseSize(argv[i + 1]);
        else if (arg == "--files")
            options.files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--shape")
            shape = argv[i + 1];
        else if (arg == "--appends")
            appends = std::atoi(argv[i + 1]);
        else if (arg == "--session-tasks")
            sessionTasks = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (!corpus::applyShape(shape, options)) {
        std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
        return 2;
    }
    if (options.files == 0) options.files = corpus::defaultFiles(shape, options.totalBytes);
    bool temporary = false;
    if (dir.empty()) {
        dir = (fs::temp_directory_path() / ("rede-watch-" + std::to_string(::getpid()))).string();
        temporary = true;
    }
    const std::string corpusDir = dir + "/corpus";
    const std::string cacheDir = dir + "/SessionCursors";
    if (!fs::exists(corpusDir + "/codex")) {
        std::fprintf(stderr, "generating %.2f GiB in %zu files under %s\n",
                     static_cast<double>(options.totalBytes) / (1ull << 30), options.files, corpusDir.c_str());
        generate(corpusDir, options);
    }
    // REDE_BENCH_ONLY_WARM=N: only N warm starts from the checkpoints a previous run left (for profiling).
    if (const char* only = std::getenv("REDE_BENCH_ONLY_WARM")) {
        Platform platform;
        WorkerPool pool;
        for (int round = 0; round < std::atoi(only); ++round) {
            Live live = makeLive(corpusDir, cacheDir, platform.environment(pool));
            const auto begin = Steady::now();
            const double seconds = startUntilDelivered(live, platform.main);
            auto at = [&](int i) { return Seconds((*live.firstDelivery)[i] - begin).count(); };
            std::printf("warm start %.3f s, %lld checkpoints used (first deliveries: codex %.3f, claude %.3f, "
                        "cursor %.3f s)\n",
                        seconds, static_cast<long long>(live.total().cacheHits), at(0), at(1), at(2));
            live.source->stop();
            platform.main.drain();
        }
        return 0;
    }
    fs::remove_all(cacheDir);

    Platform platform;
    SystemFileSystem& files = platform.files;
    BenchMainQueue& main = platform.main;
    WorkerPool pool;
    const LogDirectoryObserver::Environment environment = platform.environment(pool);

    // (a) raw parse, then the cold start of the observers (both with the corpus in the page cache).
    std::uint64_t rawBytes = 0;
    std::size_t rawTasks = 0;
    rawParse(corpusDir, rawBytes, rawTasks); // warms the page cache
    rawBytes = 0;
    rawTasks = 0;
    const double raw = rawParse(corpusDir, rawBytes, rawTasks);
    std::vector<double> doms, domWalls;
    for (int round = 0; round < 5; ++round) {
        const Timing timing = bareDOM(corpusDir);
        doms.push_back(timing.cpu);
        domWalls.push_back(timing.wall);
    }
    const double dom = median(doms);
    const double domWall = median(domWalls);
    // Start times on a shared machine scatter by a fifth; medians of a few rounds are steadier.
    const int coldRounds = std::max(1, envInt("REDE_BENCH_ROUNDS", 5));
    const int warmRounds = std::max(1, envInt("REDE_BENCH_WARM_ROUNDS", 5));
    std::vector<double> colds, coldPeaks, coldBaselines, coldHeaps, coldCores;
    std::vector<std::vector<double>> coldBusy;
    for (int round = 0; round < coldRounds; ++round) {
        const ChildFigures child = spawnChild("cold", dir);
        colds.push_back(child.seconds);
        coldPeaks.push_back(static_cast<double>(child.peakKiB));
        coldBaselines.push_back(static_cast<double>(child.baselineKiB));
        coldHeaps.push_back(child.heapKiB);
        coldCores.push_back(child.cpuSeconds / child.seconds);
        coldBusy.push_back(child.busyCores);
        std::fprintf(stderr, "cold round %d: %.3f s, peak %.1f MiB\n", round, colds.back(), coldPeaks.back() / 1024);
    }
    const double cold = median(colds);
    const double peak = median(coldPeaks), baseline = median(coldBaselines);
    std::printf("corpus: %zu logs, %.1f MB, %zu tasks\n", corpusLogs(corpusDir).size(),
                static_cast<double>(rawBytes) / 1e6, rawTasks);
    const double cores = median(coldCores);
    std::printf("(a) bare simdjson DOM, one thread, %.3f s of its CPU (%.0f MB/s, median of 5; %.3f s wall, "
                "load %s); cold start / bare DOM rate = %.2fx (goal >= 2.5) on %.2f cores, %.2fx per core "
                "(%.2fx against its wall time)\n",
                dom, static_cast<double>(rawBytes) / 1e6 / dom, domWall, loadAverage().c_str(), dom / cold, cores,
                dom / cold / cores, domWall / cold);
    std::printf("    raw sequential parse %.3f s (%.0f MB/s); cold start %.3f s (%.0f MB/s; fresh processes, median of "
                "%d); cold / raw = %.2f; raw rate / cold rate = %.2f\n"
                "    cold start peak RSS %.1f MiB (%.1f MiB before the start): %.2f KiB per parsed task, %.2f KiB of "
                "growth per parsed task\n",
                raw, static_cast<double>(rawBytes) / 1e6 / raw, cold, static_cast<double>(rawBytes) / 1e6 / cold,
                coldRounds, cold / raw, raw / cold, peak / 1024, baseline / 1024, peak / static_cast<double>(rawTasks),
                (peak - baseline) / static_cast<double>(rawTasks));
    std::printf("    heap in use once the workers are idle: %.1f MiB, %.2f KiB per parsed task\n",
                median(coldHeaps) / 1024, median(coldHeaps) / static_cast<double>(rawTasks));
    {
        // The median round's cores over time: where the start runs on few.
        const auto order = std::distance(colds.begin(), std::find(colds.begin(), colds.end(), cold));
        const std::vector<double>& busy = coldBusy[static_cast<std::size_t>(order)];
        const double width = Seconds(BusyCores::bin).count();
        double atLeast6 = 0, under4 = 0;
        std::array<int, 9> histogram{};
        std::string series;
        for (std::size_t i = 0; i < busy.size(); ++i) {
            const double length = std::min(width, cold - static_cast<double>(i) * width);
            if (busy[i] >= 6) atLeast6 += length;
            if (busy[i] < 4) under4 += length;
            ++histogram[std::min<std::size_t>(8, static_cast<std::size_t>(busy[i]))];
            char cell[16];
            std::snprintf(cell, sizeof cell, " %.1f", busy[i]);
            series += cell;
        }
        std::string bins;
        for (std::size_t k = 0; k < histogram.size(); ++k) bins += " " + std::to_string(histogram[k]);
        std::printf("    busy cores per 10 ms of the median cold start (%u hardware threads, %zu workers; load %s):%s\n"
                    "    >= 6 cores busy for %.0f%% of the start (goal >= 80), < 4 for %.0f%%; 10-ms bins with 0, 1, "
                    "... 8+ cores busy:%s\n",
                    std::thread::hardware_concurrency(),
                    static_cast<std::size_t>(envInt("REDE_BENCH_WORKERS", static_cast<int>(pool.size()))),
                    loadAverage().c_str(), series.c_str(), 100 * atLeast6 / cold, 100 * under4 / cold, bins.c_str());
    }
    if (envInt("REDE_BENCH_ONLY_COLD", 0) != 0) return 0;

    // (b) checkpoints written by one start, used by the next.
    double coldCached = 0;
    {
        Live live = makeLive(corpusDir, cacheDir, environment);
        coldCached = startUntilDelivered(live, main);
        live.source->stop();
        main.drain();
    }
    std::vector<double> warms;
    long long warmHits = 0;
    for (int round = 0; round < warmRounds; ++round) {
        const ChildFigures child = spawnChild("warm", dir);
        warms.push_back(child.seconds);
        warmHits = child.cacheHits;
        std::fprintf(stderr, "warm round %d: %.3f s\n", round, warms.back());
    }
    {
        Live live = makeLive(corpusDir, cacheDir, environment);
        startUntilDelivered(live, main);
        const double warm = median(warms);
        const auto m = live.total();
        std::printf("(b) cold start writing checkpoints %.3f s (%.1f MB of checkpoints); warm start %.3f s (fresh "
                    "processes, median of %d, %lld checkpoints used); warm / cold = %.3f (goal <= 0.25)\n"
                    "    a warm start in this process: %lld checkpoints used, %.1f MB parsed, %.1f MB read for "
                    "fingerprints\n",
                    coldCached, static_cast<double>(folderBytes(cacheDir)) / 1e6, warm, warmRounds, warmHits,
                    warm / cold, static_cast<long long>(m.cacheHits), static_cast<double>(m.parsedBytes) / 1e6,
                    static_cast<double>(m.validationBytes) / 1e6);

        // Idle after the warm start: nothing changes, nobody should wake.
        int idleDeliveries = 0;
        live.source->setOnTasks([&](std::vector<RedeTask>) { ++idleDeliveries; });
        main.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto before = otherThreadsSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        main.drain();
        const auto after = otherThreadsSwitches();
        std::uint64_t woken = 0;
        std::string who;
        for (const auto& [thread, count] : after) {
            const auto was = before.contains(thread) ? before.at(thread) : 0;
            if (count != was) who += " " + thread + ":" + std::to_string(count - was);
            woken += count - was;
        }
        std::printf("idle: %d scans, %llu wake-ups of other threads in 3 s%s\n"
                    "      (wake-ups are inotify events on the roots' ancestors, which other processes change)\n",
                    idleDeliveries, static_cast<unsigned long long>(woken), who.c_str());

        // (c) append → delivery, with the checkpoint cache on, as the application runs.
        // A user message begins a task only in a session without turn events (there
        // turns begin tasks), so the target is such a session, from the middle on.
        std::vector<fs::path> codexLogs;
        for (auto& log : corpusLogs(corpusDir, Agent::codex)) codexLogs.push_back(std::move(log.path));
        std::rotate(codexLogs.begin(), codexLogs.begin() + static_cast<std::ptrdiff_t>(codexLogs.size() / 2),
                    codexLogs.end());
        const auto found = std::find_if(codexLogs.begin(), codexLogs.end(), [](const fs::path& path) {
            return test::readAll(path.string()).find("\"task_started\"") == std::string::npos;
        });
        if (found == codexLogs.end()) std::printf("(c) no Codex session without turn events to append to\n");
        const int appendCount = found == codexLogs.end() ? 0 : appends;
        const fs::path target = found == codexLogs.end() ? fs::path() : *found;
        const auto targetSize = target.empty() ? 0 : fs::file_size(target);
        std::vector<double> latencies;
        for (int i = 0; i < appendCount; ++i) {
            const std::string title = "bench append " + std::to_string(i);
            bool seen = false;
            live.source->setOnTasks([&](std::vector<RedeTask> tasks) {
                for (const auto& t : tasks) seen = seen || t.title == title;
            });
            // Appends come one at a time, with the stream quiet before each.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            main.drain();
            const auto begin = Steady::now();
            append(target, test::codexPrompt(title, i % 3600));
            if (!main.runUntil([&] { return seen; }, std::chrono::seconds(30))) {
                std::printf("(c) append %d was never delivered\n", i);
                break;
            }
            latencies.push_back(Seconds(Steady::now() - begin).count() * 1000);
        }
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty()) {
            auto at = [&](double q) {
                return latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))];
            };
            std::printf("(c) append -> delivery over %zu appends: p50 %.1f ms, p99 %.1f ms, max %.1f ms "
                        "(goals 70 / 150 ms)\n",
                        latencies.size(), at(0.50), at(0.99), latencies.back());
        }

        live.source->stop();
        main.drain();
        // The next run measures the same corpus.
        if (!target.empty()) fs::resize_file(target, targetSize);
    }

    // (d) one long session taking appended lines at a steady rate for a minute: what the
    // checkpoint folder is written per appended line, the first checkpoint of the session not
    // counted, the one written when the observer stops counted.
    {
        const std::string root = dir + "/long";
        const std::string longCache = dir + "/LongCursors";
        fs::remove_all(root);
        fs::remove_all(longCache);
        fs::create_directories(root);
        const fs::path session = fs::path(root) / "rollout-long.jsonl";
        std::size_t sessionTaskCount = 0;
        {
            // A session without turn events where each user message begins a
            // task, with an answer after each prompt.
            std::ofstream out(session, std::ios::binary);
            SessionLogParser counter(Agent::codex, "rollout-long");
            JSONLineBuffer lines;
            const std::string answer =
                "{\"timestamp\":\"2026-01-05T12:00:00Z\",\"type\":\"event_msg\",\"payload\":{\"type\":"
                "\"agent_message\",\"message\":\"" +
                std::string(400, 'w') + "\"}}\n";
            for (std::size_t i = 0; i < sessionTasks; ++i) {
                const std::string bytes =
                    test::codexPrompt("long session task " + std::to_string(i), static_cast<int>(i % 3600)) + answer;
                out << bytes;
                lines.append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                             [&counter](std::string_view line) { counter.consume(line); });
            }
            sessionTaskCount = counter.tasks().size();
        }
        const std::string original = session.string() + ".original";
        fs::copy_file(session, original, fs::copy_options::overwrite_existing);
        const bool realMinute = envInt("REDE_BENCH_REAL_MINUTE", 0) != 0;
        struct Minute {
            int lines = 0;
            std::uint64_t lineBytes = 0;
            WriteCounter::Totals written;
        };
        // The observer's clock spaces the saves; it moves 1/rate s per line, so the minute
        // passes as fast as the lines are delivered (REDE_BENCH_REAL_MINUTE=1: on the real
        // clock, waiting between lines).
        auto minuteAt = [&](int perSecond) {
            fs::remove_all(longCache);
            fs::copy_file(original, session, fs::copy_options::overwrite_existing);
            WriteCounter counting(files);
            SteppedClock stepped;
            const LogDirectoryObserver::Environment withClock{counting,
                                                              main,
                                                              realMinute ? static_cast<const Clock&>(platform.clock)
                                                                         : stepped,
                                                              platform.events,
                                                              environment.diagnostics,
                                                              environment.workers};
            auto observer = LogDirectoryObserver::create(root, Agent::codex, longCache, withClock);
            int delivered = 0;
            observer->setOnUpdate([&](std::vector<RedeTask>, SourceHealth) { ++delivered; });
            observer->start();
            main.runUntil([&] { return delivered > 0; }, startTimeout);
            counting.reset();
            Minute out;
            out.lines = 60 * perSecond;
            for (int i = 0; i < out.lines; ++i) {
                const std::string line = test::codexPrompt("long append " + std::to_string(i), i % 3600);
                out.lineBytes += line.size();
                const int target = delivered + 1;
                append(session, line);
                main.runUntil([&] { return delivered >= target; }, std::chrono::seconds(30));
                if (realMinute) {
                    std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / perSecond));
                } else {
                    stepped.advance(1.0 / perSecond);
                }
            }
            observer->stop();
            main.drain();
            out.written = counting.totals();
            return out;
        };
        std::string figures;
        for (const int perSecond : {1, 10}) {
            const Minute m = minuteAt(perSecond);
            char cell[200];
            std::snprintf(cell, sizeof cell, "%s%d line%s/s: %.0f bytes per appended line (%llu saves of %.0f bytes)",
                          figures.empty() ? "" : "; ", perSecond, perSecond == 1 ? "" : "s",
                          static_cast<double>(m.written.bytes) / m.lines,
                          static_cast<unsigned long long>(m.written.writes),
                          m.written.writes ? static_cast<double>(m.written.bytes) / m.written.writes : 0.0);
            figures += cell;
        }
        std::printf("(d) %.1f MB session of %zu tasks, a minute of steady appends (lines of about %.0f bytes; %s): "
                    "%s (goal <= 4096)\n",
                    static_cast<double>(fs::file_size(original)) / 1e6, sessionTaskCount,
                    static_cast<double>(test::codexPrompt("long append 100", 100).size()),
                    realMinute ? "real clock" : "the observer's clock stepped", figures.c_str());
        fs::remove(original);

        // (e) the reader alone, reading on after one appended line, and the part of that spent
        // checking that the bytes before the cursor are still the ones read (one pread, two digests)
        // and that the log's first bytes are (one pread, one fast hash).
        LogReadMetrics readerMetrics;
        LogFileReader reader(Agent::codex, files, nullptr, readerMetrics, nullptr);
        LogFileReader::Files cursors;
        reader.readFile(session.string(), cursors);
        const int rounds = std::max(100, appends * 10);
        std::vector<double> reads;
        for (int i = 0; i < rounds; ++i) {
            append(session, test::codexPrompt("reader append " + std::to_string(i), i % 3600));
            const auto begin = Steady::now();
            reader.readFile(session.string(), cursors);
            reads.push_back(Seconds(Steady::now() - begin).count() * 1e6);
        }
        std::vector<double> checks;
        {
            auto file = files.open(session.string());
            const auto size = (*file)->status()->size;
            std::vector<std::byte> window(LogFileReader::tailBytes);
            for (int i = 0; i < rounds; ++i) {
                const auto begin = Steady::now();
                (void)(*file)->read(size - window.size(), window);
                const auto view = crypto::ByteView(reinterpret_cast<const std::uint8_t*>(window.data()), window.size());
                auto first = crypto::sha256(view);
                auto second = crypto::sha256(view);
                (void)(*file)->read(0, window);
                const auto head = std::hash<std::string_view>{}(
                    std::string_view(reinterpret_cast<const char*>(window.data()), window.size()));
                checks.push_back(Seconds(Steady::now() - begin).count() * 1e6);
                if (first != second) std::abort();
                benchmark::DoNotOptimize(head);
            }
        }
        std::printf("(e) reader, one line appended to a %.1f MB log: %.1f us per read (median of %d); the check "
                    "before reading on: %.1f us, %.0f bytes read per append\n",
                    static_cast<double>(fs::file_size(session)) / 1e6, median(reads), rounds, median(checks),
                    2.0 * static_cast<double>(LogFileReader::tailBytes));
    }

    if (temporary) fs::remove_all(dir);
    if (!temporary) fs::remove_all(dir + "/long");
    return 0;
}
