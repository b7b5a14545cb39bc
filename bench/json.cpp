// Reading and writing JSON the size of a snapshot of 30 compact tasks and of
// one session log line, against nlohmann::json as the reference.
#include "kit/model/json_value.hpp"
#include "measure/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::string snapshotJSON() {
    std::string tasks;
    for (int i = 0; i < 30; ++i) {
        if (i) tasks += ',';
        const std::string n = std::to_string(i);
        tasks += R"({"a":"x","el":)" + std::to_string(120 + i) + R"(,"g":250,"i":"0123ab)" + std::to_string(10 + i) +
                 R"(","k":[3,7],"m":"Running cargo test --workspace\n\tin /home/dev/rede",)" +
                 "\"n\":\"\u4fee\u590d\u4f1a\u8bdd\u65e5\u5fd7 \\\"retry\\\" test #" + n + "\"," +
                 R"("p":"rede","s":")" + (i % 3 == 0 ? "w" : "r") + R"(","tu":)" + std::to_string(1714552200 + i) +
                 R"(,"w":["p","Allow the command?"]})";
    }
    return R"({"k":"snapshot","q":42,"t":[)" + tasks + R"(],"ts":1714552200.5,"v":1})";
}

// Parsing and writing the text once gives both readers the same input in this library's own form.
// The order matters: snapshotText is built from snapshotValue during static initialization.
const rede::JSONValue snapshotValue = rede::JSONValue::parse(snapshotJSON());
const std::string snapshotText = snapshotValue.serialized();
const std::string logLine =
    R"({"timestamp":"2024-05-01T08:30:00.250Z","type":"response_item","payload":{"type":"function_call",)"
    R"("name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"cargo test --workspace\"],\"timeout_ms\":120000}",)"
    R"("call_id":"call_7Yx2","content":[{"type":"input_text","text":"\u4fee\u590d\u4f1a\u8bdd\u65e5\u5fd7 please fix the retry test"}]}})";

void writeOurs(benchmark::State& state) {
    // The buffer outlives the iterations so that its capacity can be reused.
    std::string out;
    for (auto _ : state) {
        out.clear();
        snapshotValue.serialize(out);
        benchmark::DoNotOptimize(out.data());
    }
}
void writeReference(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(snapshotText);
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}
BENCHMARK(writeOurs);
BENCHMARK(writeReference);

void readOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(rede::JSONValue::parse(*text));
}
void readReference(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(*text));
}
// The captured name joins the function's, as in readOurs/snapshot, and must match in both
// registrations for a ratio to be printed.
BENCHMARK_CAPTURE(readOurs, snapshot, &snapshotText);
BENCHMARK_CAPTURE(readReference, snapshot, &snapshotText);
BENCHMARK_CAPTURE(readOurs, logLine, &logLine);
BENCHMARK_CAPTURE(readReference, logLine, &logLine);

} // namespace

int main(int argc, char** argv) { return rede::bench::runWithRatios(argc, argv); }
