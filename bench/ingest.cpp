// Ingest throughput of the path the application runs, beside bare simdjson
// DOM over the same lines, in the same run:
// One-thread figures are in CPU seconds of the thread (see threadSeconds()).
//   (a) bare DOM: every complete line of every log parsed by one reused
//       simdjson DOM parser, one thread, the bytes already in memory. The
//       reference, not a path the application takes.
//   (a') (a) fed from the page cache: the same lines read by 64 KiB preads,
//       split by memchr, parsed as in (a), no application code; what reading
//       alone costs a read path. Not a path the application takes.
//   (b) the read path, one thread, per agent and all together: each log read
//       from the file system in 64 KiB pieces by the observer's log file
//       reader, split by its line buffer and fed to its session log parser.
//   (c) the first scan: the three agents' logs read as the observers' first
//       scans read them, on one worker pool shared by the three, each log by
//       one thread. Rate against (a) for the whole process and per core used.
//   (d) the shared id allocator: ids bound per second from one thread and
//       from as many threads as the pool has; and sessions of five ids
//       restored per second into a fresh allocator, as a warm start restores
//       its checkpoints, from one thread and from as many as the pool has;
//       then both at the size of one start (startSessionsPerSecond()).
//   (e) the machine: CPU time of (a) over a sample of the corpus larger than
//       a desktop's last-level cache, on one thread alone against each of the
//       pool's threads parsing it at once: what busy cores cost per core
//       (clock, shared cache and memory bandwidth), which (c)'s per-core
//       figure includes and no code of ours can win back.
// Every figure is the median of --rounds rounds (default 5).
//
//   bench_ingest --dir DIR [--rounds 5] [--threads N] [--dump]
//   bench_ingest --codex PATH --claude PATH --cursor PATH ...
//   --read-path-only runs nothing but (b), for a profiler.
//   --ids-only runs nothing but (d)'s start-sized figures (give --threads first).
// DIR is laid out as bench_generate_corpus writes it: DIR/codex (a Codex
// sessions folder), DIR/claude (a Claude Code projects folder), DIR/cursor (a
// Cursor projects folder); missing folders are skipped. --dump prints the
// tasks of (b) as JSON lines.
#include "kit/logs/log_file_reader.hpp"
#include "kit/logs/log_layout.hpp"
#include "kit/logs/log_read_batch.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/stable_id_allocator.hpp"
#include "kit/model/task_keyed_json.hpp"
#include "kit/platform/file_system.hpp"
#include "kit/platform/worker_pool.hpp"
#include "measure/cpu_seconds.hpp"
#include "measure/median.hpp"
#include "measure/observed_logs.hpp"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rede;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// CPU time of the calling thread: on a machine shared with other work, the
// one-thread figures compare CPU seconds, which time spent waiting for a core
// does not inflate.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct AgentLogs {
    Agent agent;
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
};

// The logs an observer of `agent` reads below `root`, by its layout rules
// (hidden entries and links skipped).
AgentLogs listLogs(Agent agent, const fs::path& root) {
    AgentLogs logs{agent, {}, 0};
    forEachObservedLog(agent, root, [&](const fs::directory_entry& entry) {
        logs.paths.push_back(entry.path().string());
        logs.bytes += entry.file_size();
    });
    std::sort(logs.paths.begin(), logs.paths.end());
    return logs;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// Parses each complete line of [p, end) within the reader's limit with DOM,
// counting them; returns where the unfinished last line starts.
const char* parseLines(const char* p, const char* end, simdjson::dom::parser& parser, std::uint64_t& lines) {
    while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const auto* newline = static_cast<const char*>(found);
        const auto length = static_cast<std::size_t>(newline - p);
        if (length > 0 && length <= static_cast<std::size_t>(JSONLineBuffer::observerMaximumLineBytes)) {
            ++lines;
            auto result = parser.parse(p, length, true);
            (void)result.error();
        }
        p = newline + 1;
    }
    return p;
}

// (a) Complete lines within the reader's limit, each parsed by simdjson DOM.
// Only the parsing is timed; the file is read beforehand.
double bareDOM(const AgentLogs& logs, simdjson::dom::parser& parser, std::uint64_t& lines) {
    double seconds = 0;
    for (const auto& path : logs.paths) {
        const std::string bytes = readWhole(path);
        const double start = threadSeconds();
        parseLines(bytes.data(), bytes.data() + bytes.size(), parser, lines);
        seconds += threadSeconds() - start;
    }
    return seconds;
}

// (a') The same lines read in 64 KiB pieces with pread, split with memchr and
// parsed as in (a), with nothing of the application in between: what reading
// from the page cache costs. Not a path the application takes.
double pageCacheDOM(const AgentLogs& logs, simdjson::dom::parser& parser) {
    constexpr std::size_t piece = 64 << 10;
    std::uint64_t lines = 0;
    std::vector<char> buffer(4 * piece);
    const double start = threadSeconds();
    for (const auto& path : logs.paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::size_t held = 0;
        for (off_t offset = 0;;) {
            if (buffer.size() - held < piece) buffer.resize(buffer.size() * 2);
            const ssize_t got = ::pread(fd, buffer.data() + held, piece, offset);
            if (got <= 0) break;
            offset += got;
            const char* const end = buffer.data() + held + static_cast<std::size_t>(got);
            const char* p = parseLines(buffer.data(), end, parser, lines);
            held = static_cast<std::size_t>(end - p);
            std::memmove(buffer.data(), p, held);
        }
        ::close(fd);
    }
    return threadSeconds() - start;
}

struct PathFigures {
    double seconds = 0;
    std::uint64_t bytes = 0, tasks = 0, malformed = 0;
};

// (b) The observer's reader, one log after another, no checkpoints.
PathFigures readPath(const AgentLogs& logs, const FileSystem& fileSystem,
                     std::vector<std::shared_ptr<SessionLogParser>>* keep) {
    PathFigures out;
    LogReadMetrics metrics;
    LogFileReader reader(logs.agent, fileSystem, nullptr, metrics, nullptr);
    const double start = threadSeconds();
    for (const auto& path : logs.paths) {
        LogFileReader::Files files;
        try {
            reader.readFile(path, files);
        } catch (const LogFileError&) {
            continue;
        }
        for (auto& [name, cursor] : files) {
            out.tasks += cursor.parser->tasks().size();
            out.malformed += static_cast<std::uint64_t>(cursor.parser->malformedLines());
            if (keep) keep->push_back(cursor.parser);
        }
    }
    out.seconds = threadSeconds() - start;
    out.bytes = metrics.parsedBytes;
    return out;
}

// (c) The three observers' first scans: one batch per agent, side by side, on one pool.
struct ScanFigures {
    double seconds = 0, cpu = 0;
    std::uint64_t bytes = 0;
};

ScanFigures firstScan(const std::vector<AgentLogs>& agents, const FileSystem& fileSystem, WorkerPool& pool) {
    ScanFigures out;
    std::vector<std::uint64_t> bytes(agents.size());
    const double cpuStart = cpuSeconds();
    const auto start = Steady::now();
    std::vector<std::thread> queues;
    for (std::size_t i = 0; i < agents.size(); ++i) {
        queues.emplace_back([&, i] {
            LogReadBatch batch(agents[i].agent, fileSystem, nullptr, [] { return false; });
            for (const auto& result : batch.run(pool, agents[i].paths)) bytes[i] += result.metrics.parsedBytes;
        });
    }
    for (auto& queue : queues) queue.join();
    out.seconds = since(start);
    out.cpu = cpuSeconds() - cpuStart;
    for (auto b : bytes) out.bytes += b;
    return out;
}

// (d) Fresh ids bound per second by `threads` threads, each for sessions of its own.
double idsPerSecond(unsigned threads, int perThread, int round) {
    std::vector<std::thread> workers;
    const auto start = Steady::now();
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([=] {
            const std::string session = "bench-" + std::to_string(round) + "-" + std::to_string(threads) + "-" +
                                        std::to_string(t) + "-0123456789abcdef";
            for (int i = 1; i <= perThread; ++i) (void)StableIDAllocator::shared().id(Agent::claude, session, i);
        });
    }
    for (auto& worker : workers) worker.join();
    return threads * perThread / since(start);
}

// (d) Sessions of five ids restored per second by `threads` threads into one
// fresh allocator, each thread restoring sessions of its own.
double restoresPerSecond(unsigned threads, int perThread) {
    constexpr int idsPerSession = 5;
    std::vector<std::vector<std::string>> ids(threads);
    for (unsigned t = 0; t < threads; ++t) {
        for (int n = 0; n < perThread * idsPerSession; ++n) {
            char id[24];
            std::snprintf(id, sizeof id, "claude:%02x%06x", t, static_cast<unsigned>(n));
            ids[t].push_back(id);
        }
    }
    StableIDAllocator allocator;
    std::vector<std::thread> workers;
    const auto start = Steady::now();
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const std::string session =
                    "restore-" + std::to_string(t) + "-" + std::to_string(i) + "-0123456789abcdef0123";
                const auto list = std::span(ids[t]).subspan(static_cast<std::size_t>(i) * idsPerSession, idsPerSession);
                if (!allocator.restore(Agent::claude, session, list)) std::abort();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return threads * perThread / since(start);
}

// Runs prepare(t) then body(t) on each of `threads` threads, every body
// starting once all are prepared, so thread creation and warm-up are not
// timed; returns the seconds from that start until the last body ends.
template <class Prepare, class Body>
double runTogether(unsigned threads, Prepare prepare, Body body) {
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            prepare(t);
            ++ready;
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            body(t);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Steady::now();
    go.store(true, std::memory_order_release);
    for (auto& worker : workers) worker.join();
    return since(start);
}

// (d) What a start asks of the allocator, at this corpus's size: `sessions`
// sessions of five ids each, shared out among `threads` threads, into a fresh
// allocator; the clock runs from a common start, so thread creation is not
// timed. Restoring binds ids as a checkpoint holds them (hashes of the
// session); binding asks for each ordinal of each session in turn, as a
// first parse does. Returns sessions per second.
double startSessionsPerSecond(unsigned threads, int sessions, bool restoring) {
    constexpr int idsPerSession = 5;
    std::vector<std::string> sessionIDs;
    std::vector<std::vector<std::string>> ids(static_cast<std::size_t>(sessions));
    for (int s = 0; s < sessions; ++s) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08x-0123-4567-89ab-%012x", static_cast<unsigned>(s) * 2654435761u,
                      static_cast<unsigned>(s));
        sessionIDs.emplace_back(uuid);
        if (restoring)
            for (int n = 1; n <= idsPerSession; ++n) ids[s].push_back(RedeTask::hashedID(Agent::claude, uuid, n));
    }
    StableIDAllocator allocator;
    const double seconds = runTogether(
        threads, [](unsigned) {},
        [&](unsigned t) {
            for (int s = static_cast<int>(t); s < sessions; s += static_cast<int>(threads)) {
                if (restoring) {
                    if (!allocator.restore(Agent::claude, sessionIDs[s], ids[s])) std::abort();
                } else {
                    for (int n = 1; n <= idsPerSession; ++n) (void)allocator.id(Agent::claude, sessionIDs[s], n);
                }
            }
        });
    return sessions / seconds;
}

// (e) CPU seconds of (a) over `sample` on each of `threads` threads started
// together; their mean.
double sampleSeconds(const std::string& sample, unsigned threads) {
    std::vector<simdjson::dom::parser> parsers(threads);
    std::vector<double> seconds(threads);
    auto parse = [&](unsigned t) {
        std::uint64_t lines = 0;
        parseLines(sample.data(), sample.data() + sample.size(), parsers[t], lines);
    };
    (void)runTogether(threads, parse, [&](unsigned t) { // the first parse warms each parser
        const double start = threadSeconds();
        parse(t);
        seconds[t] = threadSeconds() - start;
    });
    double sum = 0;
    for (const double s : seconds) sum += s;
    return sum / threads;
}

// (e) Whole logs of each agent in turn, about `bytes` in all.
std::string corpusSample(const std::vector<AgentLogs>& agents, std::size_t bytes) {
    std::string sample;
    for (std::size_t i = 0; sample.size() < bytes; ++i) {
        bool any = false;
        for (const auto& logs : agents) {
            if (i >= logs.paths.size() || sample.size() >= bytes) continue;
            any = true;
            sample += readWhole(logs.paths[i]);
            if (!sample.empty() && sample.back() != '\n') sample += '\n';
        }
        if (!any) break;
    }
    return sample;
}

// (d) alone, with medians of `rounds` rounds.
void printStartFigures(unsigned threads, int rounds) {
    constexpr int sessions = 2'080; // 10,400 ids, as this corpus binds
    for (const bool restoring : {false, true}) {
        std::vector<double> one, many;
        for (int round = 0; round < rounds; ++round) {
            one.push_back(startSessionsPerSecond(1, sessions, restoring));
            many.push_back(startSessionsPerSecond(threads, sessions, restoring));
        }
        std::printf("    a start's %d sessions of five ids %s: %.0f sessions/s from 1 thread, %.0f sessions/s from %u "
                    "threads (%.2fx)\n",
                    sessions, restoring ? "restored" : "bound   ", median(one), median(many), threads,
                    median(many) / median(one));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::array<std::optional<fs::path>, 3> roots;
    int rounds = 5;
    std::size_t threads = WorkerPool::defaultSize();
    bool dumpTasks = false;
    bool readPathOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--dir") {
            const fs::path dir = value();
            for (Agent agent : allAgents) roots[static_cast<std::size_t>(agent)] = dir / std::string(rawValue(agent));
        } else if (arg == "--codex")
            roots[0] = value();
        else if (arg == "--claude")
            roots[1] = value();
        else if (arg == "--cursor")
            roots[2] = value();
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--threads")
            threads = std::max<std::size_t>(1, std::strtoull(value().c_str(), nullptr, 10));
        else if (arg == "--dump")
            dumpTasks = true;
        else if (arg == "--read-path-only")
            readPathOnly = true;
        else if (arg == "--ids-only") {
            printStartFigures(static_cast<unsigned>(threads), std::max(rounds, 15));
            return 0;
        } else {
            std::fprintf(stderr,
                         "usage: %s --dir DIR | [--codex PATH] [--claude PATH] [--cursor PATH]  [--rounds 5] "
                         "[--threads N] [--dump]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<AgentLogs> agents;
    std::uint64_t totalBytes = 0;
    for (Agent agent : allAgents) {
        const auto& root = roots[static_cast<std::size_t>(agent)];
        if (!root) continue;
        AgentLogs logs = listLogs(agent, *root);
        if (logs.paths.empty()) continue;
        totalBytes += logs.bytes;
        agents.push_back(std::move(logs));
    }
    if (agents.empty()) {
        std::fprintf(stderr, "no logs found; give --dir or an agent's folder\n");
        return 2;
    }

    SystemFileSystem fileSystem;
    WorkerPool pool(threads);
    simdjson::dom::parser domParser;
    for (const auto& logs : agents)
        for (const auto& path : logs.paths) (void)readWhole(path); // into the page cache

    const std::size_t n = agents.size();
    std::vector<std::vector<double>> domRate(n + 1), pathRate(n + 1), pathRatio(n + 1);
    std::vector<double> scanRate, scanRatio, scanCores, scanPerCore, floorRate, floorRatio;
    std::uint64_t lines = 0, tasks = 0, malformed = 0;
    std::vector<std::shared_ptr<SessionLogParser>> kept;
    if (readPathOnly) {
        for (int round = 0; round < rounds; ++round)
            for (const auto& logs : agents) (void)readPath(logs, fileSystem, nullptr);
        return 0;
    }
    for (int round = 0; round < rounds; ++round) {
        double domAll = 0, pathAll = 0;
        std::uint64_t pathBytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Alternate which side goes first, so neither always finds the other's cache.
            std::uint64_t roundLines = 0;
            PathFigures path;
            double dom = 0;
            auto* keep = dumpTasks && round == 0 ? &kept : nullptr;
            if (round % 2) {
                dom = bareDOM(agents[i], domParser, roundLines);
                path = readPath(agents[i], fileSystem, keep);
            } else {
                path = readPath(agents[i], fileSystem, keep);
                dom = bareDOM(agents[i], domParser, roundLines);
            }
            const double mb = static_cast<double>(agents[i].bytes) / 1e6;
            domRate[i].push_back(mb / dom);
            pathRate[i].push_back(static_cast<double>(path.bytes) / 1e6 / path.seconds);
            pathRatio[i].push_back(dom / path.seconds);
            domAll += dom;
            pathAll += path.seconds;
            pathBytes += path.bytes;
            if (round == 0) {
                lines += roundLines;
                tasks += path.tasks;
                malformed += path.malformed;
            }
        }
        const double mb = static_cast<double>(totalBytes) / 1e6;
        double floorAll = 0;
        for (const auto& logs : agents) floorAll += pageCacheDOM(logs, domParser);
        floorRate.push_back(mb / floorAll);
        floorRatio.push_back(domAll / floorAll);
        domRate[n].push_back(mb / domAll);
        pathRate[n].push_back(static_cast<double>(pathBytes) / 1e6 / pathAll);
        pathRatio[n].push_back(domAll / pathAll);

        const ScanFigures scan = firstScan(agents, fileSystem, pool);
        const double rate = static_cast<double>(scan.bytes) / 1e6 / scan.seconds;
        scanRate.push_back(rate);
        scanRatio.push_back(rate / (mb / domAll));
        scanCores.push_back(scan.cpu / scan.seconds);
        scanPerCore.push_back(rate / (mb / domAll) / (scan.cpu / scan.seconds));
        std::fprintf(stderr, "round %d: bare DOM %.0f MB/s, read path %.0f MB/s, first scan %.0f MB/s on %.1f cores\n",
                     round, mb / domAll, static_cast<double>(pathBytes) / 1e6 / pathAll, rate, scan.cpu / scan.seconds);
    }

    if (dumpTasks) {
        for (const auto& parser : kept)
            for (const auto& task : parser->tasks())
                std::cout << JSONValue(encodeKeyed(task, DateStyle::iso8601)).serialized() << '\n';
    }

    std::printf(
        "%zu logs, %.1f MB, %llu lines, %llu tasks, %llu malformed lines; medians of %d rounds, one run\n",
        [&] {
            std::size_t count = 0;
            for (const auto& logs : agents) count += logs.paths.size();
            return count;
        }(),
        static_cast<double>(totalBytes) / 1e6, static_cast<unsigned long long>(lines),
        static_cast<unsigned long long>(tasks), static_cast<unsigned long long>(malformed), rounds);
    std::printf("%-34s %10s %10s %18s\n", "", "bare DOM", "read path", "read path / DOM");
    for (std::size_t i = 0; i <= n; ++i) {
        const std::string name = i < n ? std::string(rawValue(agents[i].agent)) : "all agents";
        std::printf("%-34s %6.0f MB/s %6.0f MB/s %18.3f   (1 thread, CPU time)\n", ("(a, b) " + name).c_str(),
                    median(domRate[i]), median(pathRate[i]), median(pathRatio[i]));
    }
    std::printf("(a') page-cache reference, all agents: %.0f MB/s, %.3f of bare DOM (1 thread, CPU time: (a) fed by "
                "64 KiB preads, no application code; what reading from the page cache costs); read path / reading + "
                "DOM = %.3f (goal >= 0.9)\n",
                median(floorRate), median(floorRatio), median(pathRate[n]) / median(floorRate));
    std::printf("(c) first scan, %zu workers: %.0f MB/s on %.2f cores; whole process %.2fx single-thread bare DOM "
                "(goal >= 2.5), %.2fx per core used\n",
                pool.size(), median(scanRate), median(scanCores), median(scanRatio), median(scanPerCore));

    const int perThread = 20'000;
    std::vector<double> one, many;
    for (int round = 0; round < rounds; ++round) {
        one.push_back(idsPerSecond(1, perThread, round));
        many.push_back(idsPerSecond(static_cast<unsigned>(pool.size()), perThread, round));
    }
    std::printf("(d) id allocator: %.0f ids/s from 1 thread, %.0f ids/s from %zu threads (%.2fx); this corpus binds "
                "%llu ids, %.1f ms of allocator time at the %zu-thread rate\n",
                median(one), median(many), pool.size(), median(many) / median(one),
                static_cast<unsigned long long>(tasks), static_cast<double>(tasks) / median(many) * 1e3, pool.size());
    const int sessionsPerThread = 2'000;
    std::vector<double> restoredOne, restoredMany;
    for (int round = 0; round < rounds; ++round) {
        restoredOne.push_back(restoresPerSecond(1, sessionsPerThread));
        restoredMany.push_back(restoresPerSecond(static_cast<unsigned>(pool.size()), sessionsPerThread));
    }
    std::printf("    restores of five ids: %.0f sessions/s from 1 thread, %.0f sessions/s from %zu threads (%.2fx)\n",
                median(restoredOne), median(restoredMany), pool.size(), median(restoredMany) / median(restoredOne));
    printStartFigures(static_cast<unsigned>(pool.size()), std::max(rounds, 15));

    const std::string sample = corpusSample(agents, 96 << 20); // streamed from memory, as the scan's bytes are
    std::vector<double> alone, together;
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(sampleSeconds(sample, 1));
        together.push_back(sampleSeconds(sample, static_cast<unsigned>(pool.size())));
    }
    std::printf("(e) this machine: (a) over a %.1f MB sample takes %.1f ms of CPU on one thread alone, %.1f ms on each "
                "of %zu threads at once (%.2fx): the cost of busy cores, in (c)'s per-core figure\n",
                static_cast<double>(sample.size()) / 1e6, median(alone) * 1e3, median(together) * 1e3, pool.size(),
                median(together) / median(alone));
    return 0;
}
