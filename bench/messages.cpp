// Writing a snapshot of 30 compact tasks as a message, reading it back (the
// phone's side) and reading a hello (the Mac's side).
#include "kit/model/message_codec.hpp"
#include "kit/model/task_codec.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace rede;

Message snapshot() {
    std::vector<RedeTask> tasks;
    for (int i = 0; i < 30; ++i) {
        // The id needs 15 bytes with its terminator: i = 0 gives codex:00001000 and i = 29 gives
        // codex:0000101d.
        char id[16];
        std::snprintf(id, sizeof id, "codex:%08x", 0x1000 + i);
        RedeTask task =
            RedeTask::make(id, Agent::codex, "\u4fee\u590d\u4f1a\u8bdd\u65e5\u5fd7 \"retry\" test", "rede",
                           i % 3 == 0 ? TaskStatus::running : TaskStatus::done, 0.25,
                           std::string_view("Running cargo test --workspace\n\tin /home/dev/rede"),
                           Date::fromUnix(1714552000), Date::fromUnix(1714552200 + i), std::nullopt, 120 + i);
        task.stepsDone = 3;
        task.stepsTotal = 7;
        tasks.push_back(std::move(task));
    }
    Message message = Message::snapshot(42, tasks, "Mac",
                                        SourceHealthMap{{"c", SourceHealth::ok}, {"x", SourceHealth::ok}}, 1714552200);
    message.why = "hello";
    message.more = 0;
    // The 10 and 20 equal the ten running tasks (i divisible by 3) and the twenty done ones built
    // above, so keep them in step with the loop.
    message.tally = std::vector<std::int64_t>{0, 10, 20, 0, 0};
    return message;
}

// These three are initialized in the order written, and snapshotText needs snapshotMessage first.
// Encoding here, before main, leaves only the decoding inside the timed loops below.
const Message snapshotMessage = snapshot();
const std::string snapshotText = MessageCodec::encode(snapshotMessage);
const std::string helloText = MessageCodec::encode(Control::hello(41, 185));

void encodeSnapshot(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MessageCodec::encode(snapshotMessage));
}
void decodeSnapshot(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MessageCodec::decodeMessage(snapshotText));
}
// A hello is a Control, so it goes through decodeControl, where the snapshot, a Message, goes
// through decodeMessage.
void decodeHello(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MessageCodec::decodeControl(helloText));
}
BENCHMARK(encodeSnapshot);
BENCHMARK(decodeSnapshot);
BENCHMARK(decodeHello);

} // namespace

BENCHMARK_MAIN();
