// Ingest throughput: simdjson DOM on every line alone (the practical limit)
// against line splitting plus SessionLogParser, on the same bytes in memory.
//
//   bench_ingest [--size 1G] [--files 2000] [--seed 1]      generated corpus
//   bench_ingest --dir PATH --agent codex|claude|cursor      a real log directory
//   --dump                                                   print the tasks as JSON lines
#include "kit/logs/log_layout.hpp"
#include "kit/logs/session_log_parser.hpp"
#include "kit/model/task_keyed_json.hpp"
#include "support/log_corpus.hpp"

#include <simdjson.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rede;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The line length limit the log reader enforces; longer lines never reach a parser.
constexpr std::size_t maximumLineBytes = 1u << 20;

std::uint64_t parseSize(std::string_view text) {
    std::uint64_t value = std::strtoull(std::string(text).c_str(), nullptr, 10);
    switch (text.empty() ? ' ' : text.back()) {
    case 'G': case 'g': return value << 30;
    case 'M': case 'm': return value << 20;
    case 'K': case 'k': return value << 10;
    default: return value;
    }
}

// Complete lines only: an unterminated tail is what a reader still waits on.
template <typename F>
void forEachLine(std::string_view bytes, F&& f) {
    std::size_t start = 0;
    while (true) {
        const auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) return;
        if (end - start <= maximumLineBytes) f(bytes.substr(start, end - start));
        start = end + 1;
    }
}

struct Totals {
    std::uint64_t bytes = 0, lines = 0, files = 0, domErrors = 0;
    double domSeconds = 0, parserSeconds = 0;
    std::uint64_t tasks = 0, malformed = 0;
};

long peakRSSKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class Ingest {
public:
    void file(Agent agent, std::string_view sessionID, std::string_view bytes) {
        totals_.bytes += bytes.size();
        ++totals_.files;
        auto parser = std::make_unique<SessionLogParser>(agent, sessionID);
        // Alternate the order so that neither side always finds the bytes in cache.
        if (totals_.files % 2) {
            dom(bytes);
            parse(*parser, bytes);
        } else {
            parse(*parser, bytes);
            dom(bytes);
        }
        totals_.tasks += parser->tasks().size();
        totals_.malformed += static_cast<std::uint64_t>(parser->malformedLines());
        parsers_.push_back(std::move(parser));
    }

    const Totals& totals() const { return totals_; }
    const std::vector<std::unique_ptr<SessionLogParser>>& parsers() const { return parsers_; }

private:
    void dom(std::string_view bytes) {
        const auto start = Clock::now();
        std::uint64_t lines = 0, errors = 0;
        forEachLine(bytes, [&](std::string_view line) {
            if (line.empty()) return;
            ++lines;
            auto result = domParser_.parse(line.data(), line.size(), true);
            if (result.error()) ++errors;
        });
        totals_.domSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        totals_.lines += lines;
        totals_.domErrors += errors;
    }

    void parse(SessionLogParser& parser, std::string_view bytes) {
        const auto start = Clock::now();
        forEachLine(bytes, [&](std::string_view line) { parser.consume(line); });
        totals_.parserSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }

    simdjson::dom::parser domParser_;
    Totals totals_;
    std::vector<std::unique_ptr<SessionLogParser>> parsers_;
};

// Which files of a real directory each agent's logs are (hidden entries and links skipped).
bool admitted(Agent agent, const fs::path& root, const fs::directory_entry& entry) {
    if (!entry.is_regular_file() || entry.is_symlink()) return false;
    std::size_t depth = 0;
    for (const auto& part : fs::relative(entry.path(), root)) {
        if (part.string().starts_with(".")) return false;
        ++depth;
    }
    return LogLayout(agent, root.string()).readsFile(entry.path().string(), depth);
}

void dump(const Ingest& ingest) {
    for (const auto& parser : ingest.parsers())
        for (const auto& task : parser->tasks())
            std::cout << JSONValue(encodeKeyed(task, DateStyle::iso8601)).serialized() << '\n';
}

void report(const Totals& t, long baselineKiB) {
    const double mb = static_cast<double>(t.bytes) / 1e6;
    const double domRate = mb / t.domSeconds, parserRate = mb / t.parserSeconds;
    std::fprintf(stderr,
                 "files %llu, bytes %.1f MB, lines %llu (simdjson errors %llu)\n"
                 "(a) simdjson DOM per line:           %8.1f MB/s  (%.2f s)\n"
                 "(b) split + SessionLogParser:        %8.1f MB/s  (%.2f s)\n"
                 "ratio b/a: %.3f\n"
                 "tasks %llu, malformed lines %llu\n"
                 "peak RSS %.1f MiB (before ingest %.1f MiB)\n",
                 static_cast<unsigned long long>(t.files), mb, static_cast<unsigned long long>(t.lines),
                 static_cast<unsigned long long>(t.domErrors), domRate, t.domSeconds, parserRate, t.parserSeconds,
                 parserRate / domRate, static_cast<unsigned long long>(t.tasks),
                 static_cast<unsigned long long>(t.malformed), static_cast<double>(peakRSSKiB()) / 1024.0,
                 static_cast<double>(baselineKiB) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    corpus::Options options;
    options.totalBytes = 1ull << 30;
    options.files = 2000;
    std::optional<fs::path> dir;
    std::optional<Agent> agent;
    bool dumpTasks = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--size") options.totalBytes = parseSize(value());
        else if (arg == "--files") options.files = std::strtoull(std::string(value()).c_str(), nullptr, 10);
        else if (arg == "--seed") options.seed = std::strtoull(std::string(value()).c_str(), nullptr, 10);
        else if (arg == "--dir") dir = fs::path(value());
        else if (arg == "--agent") agent = agentFromRawValue(value());
        else if (arg == "--dump") dumpTasks = true;
        else {
            std::fprintf(stderr, "usage: %s [--size 1G] [--files N] [--seed S] [--dir PATH --agent codex|claude|cursor] [--dump]\n", argv[0]);
            return 2;
        }
    }

    Ingest ingest;
    long baseline = 0;
    if (dir) {
        if (!agent) {
            std::fprintf(stderr, "--dir needs --agent codex|claude|cursor\n");
            return 2;
        }
        baseline = peakRSSKiB();
        std::error_code error;
        for (fs::recursive_directory_iterator it(*dir, fs::directory_options::skip_permission_denied, error), end;
             it != end; it.increment(error)) {
            if (error) break;
            if (!admitted(*agent, *dir, *it)) continue;
            std::ifstream in(it->path(), std::ios::binary | std::ios::ate);
            std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
            in.seekg(0);
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
            ingest.file(*agent, it->path().stem().string(), bytes);
        }
    } else {
        const corpus::LogCorpus generated(options);
        baseline = peakRSSKiB();
        for (std::size_t i = 0; i < generated.size(); ++i) {
            const corpus::File file = generated.file(i);
            ingest.file(file.agent, file.sessionID, file.bytes);
        }
    }
    if (dumpTasks) dump(ingest);
    report(ingest.totals(), baseline);
    return 0;
}
