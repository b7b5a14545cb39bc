/*
 * Collects the time of each benchmark by name while the library reports its runs, and compares
 * them in Finalize, when both halves of a pair have been seen whatever their order. A repeated
 * name keeps its last time.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace rede::bench {

// Prints ours/reference for every pair "…Ours…" / "…Reference…" measured in this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : times_) {
            const auto split = name.find("Ours");
            if (split == std::string::npos) continue;
            // For readOurs/snapshot the split is 4, so the parts read and /snapshot give
            // readReference/snapshot. A name without its counterpart, as under a filter, prints
            // nothing.
            const std::string reference = name.substr(0, split) + "Reference" + name.substr(split + 4);
            if (auto found = times_.find(reference); found != times_.end())
                std::printf("%-28s ours/reference = %.3f\n", name.c_str(), time / found->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

// main() of a benchmark program that reports ratios.
inline int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace rede::bench
