// Writes a generated log corpus laid out as the agents' log directories are
// (LogLayout says which files each agent's observer reads):
//   OUT/codex/YYYY/MM/DD/rollout-….jsonl                      (a Codex sessions root)
//   OUT/claude/PROJECT/SESSION.jsonl                          (a Claude Code projects root)
//   OUT/cursor/PROJECT/agent-transcripts/[ID/]ID.jsonl        (a Cursor projects root)
//
//   bench_generate_corpus --out DIR [--size 1G] [--files N] [--shape mixed|claude-heavy] [--seed 1] [--no-noise]
// The shape "mixed" (the default) has about 2,000 logs per GiB, "claude-heavy" about 700.
#include "support/log_corpus.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    rede::corpus::Options options;
    options.totalBytes = 1ull << 30;
    options.files = 0;
    std::string shape = "mixed";
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--out" && hasValue)
            out = argv[++i];
        else if (arg == "--size" && hasValue)
            options.totalBytes = rede::corpus::parseSize(argv[++i]);
        else if (arg == "--files" && hasValue)
            options.files = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--shape" && hasValue)
            shape = argv[++i];
        else if (arg == "--seed" && hasValue)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--no-noise")
            options.noise = false;
        else {
            out.clear();
            break;
        }
    }
    if (out.empty() || !rede::corpus::applyShape(shape, options)) {
        std::fprintf(stderr,
                     "usage: %s --out DIR [--size 1G] [--files N] [--shape mixed|claude-heavy] [--seed S] "
                     "[--no-noise]\n",
                     argv[0]);
        return 2;
    }
    if (options.files == 0) options.files = rede::corpus::defaultFiles(shape, options.totalBytes);
    const rede::corpus::LogCorpus corpus(options);
    std::uint64_t written = 0;
    try {
        written = corpus.writeTo(out);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "wrote %zu files, %.1f MB under %s\n", corpus.size(), static_cast<double>(written) / 1e6,
                 out.c_str());
    return 0;
}
