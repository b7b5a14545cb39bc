// What publishing tasks to the phone costs: bytes on the air per message
// (sealed and framed at a 182-byte update length) against the same message
// as plain JSON, and the controller's time for an idle tick and for one
// publication step with 30 of 1,000 tasks selected.
#include "kit/link/chunker.hpp"
#include "kit/link/pairing_initiator.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/platform/file_system.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "support/inert_peripheral_manager.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace {

using namespace rede;

// One length serves for the phone's Central, the hello, the frames the phone writes and the plain
// JSON estimate, so that the sealed and plain figures stay comparable.
constexpr std::size_t updateLength = 182;

// Time stands still unless advance is called, so repeated ticks see the same moment and no
// interval runs out during a measurement. Both readings come from uptime_ and therefore move
// together.
class StillClock final : public Clock {
public:
    double uptime() const override { return uptime_; }
    Date now() const override { return Date{800'000'000 + uptime_}; }
    void advance(double seconds) { uptime_ += seconds; }

private:
    double uptime_ = 1000;
};

// Posted work runs inside post itself, before it returns. The benchmarks rely on this: they look
// at the stack's frames right after a call, with no event loop to drain.
class NoQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override { work(); }
};

// The callback is dropped and an inert timer returned, so a tick happens only where a benchmark
// calls tick() itself and none can add frames or time in between.
class NoTimers final : public TimerScheduler {
public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double, std::function<void()>) override {
        return std::make_unique<RepeatingTimer>();
    }
};

// Every lookup reports an unset value and writes are discarded, so no run depends on settings left
// by an earlier one.
class Settings final : public SettingsStore {
public:
    std::optional<bool> boolValue(std::string_view) const override { return std::nullopt; }
    void setBool(std::string_view, bool) override {}
};

class Host final : public HostName {
public:
    std::optional<std::string> localizedName() const override { return "Ada's MacBook Pro"; }
};

class Secrets final : public SecretStore {
public:
    std::optional<crypto::Bytes> read(const SecretQuery& q) override {
        // The account alone is the key: two queries that differ only in other fields share one
        // item. An unknown account gives nullopt, not empty bytes.
        auto found = items_.find(q.account);
        if (found == items_.end()) return std::nullopt;
        return found->second;
    }
    void write(const SecretQuery& q, crypto::ByteView value) override {
        items_[q.account] = crypto::Bytes(value.begin(), value.end());
    }
    void remove(const SecretQuery& q) override { items_.erase(q.account); }

private:
    std::map<std::string, crypto::Bytes> items_;
};

class Source final : public AgentSource {
public:
    SourceHealthMap health() const override {
        return {{"x", SourceHealth::ok}, {"c", SourceHealth::ok}, {"u", SourceHealth::off}};
    }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override {}
    void stop() override {}
    void focus(std::string_view) override {}
    // Calls straight into the controller's callback, which setOnTasks must have stored first; an
    // empty std::function would throw here.
    void deliver(const std::vector<RedeTask>& tasks) { onTasks_(tasks); }

private:
    TaskCallback onTasks_;
};

// A stack that takes every update and keeps the last messages' frames.
class Stack final : public InertPeripheralManager {
public:
    PeripheralState state() const override { return PeripheralState::poweredOn; }
    // Returning true reports the update as taken, so the sender meets no full queue. Frames for
    // the pairing characteristic are kept apart, and those of any other go to stream, which is the
    // one being measured.
    bool updateValue(std::span<const std::uint8_t> value, const std::string& characteristic, const Central&) override {
        (characteristic == RedeBluetooth::pairingUUID ? pairing : stream).emplace_back(value.begin(), value.end());
        return true;
    }
    std::vector<crypto::Bytes> stream;
    std::vector<crypto::Bytes> pairing;
};

// The result depends only on i and now, so runs are comparable. Agents, titles, projects and
// states cycle with different periods to give a varied mix.
RedeTask realisticTask(int i, Date now) {
    static const char* titles[] = {"修复会话日志解析中的重试测试", "Add the release notes for 0.4",
                                   "Refactor the BLE queue to drop frames of gone phones", "为设置窗口补充目录授权说明",
                                   "Why does cargo test hang on CI?"};
    RedeTask t;
    t.agent = i % 3 == 0 ? Agent::claude : Agent::codex;
    char id[32];
    std::snprintf(id, sizeof id, "%s:%08x", t.agent == Agent::claude ? "claude" : "codex", 0x1000 + i);
    t.id = id;
    t.title = titles[i % 5];
    t.project = i % 2 ? "rede" : "rede-ios";
    t.branch = "feature/publication";
    // The test for 7 comes first, so i = 28, divisible by both 7 and 4, is waiting; i = 4 is done
    // and i = 1 is running. The fields below follow from the state chosen here.
    t.status = i % 7 == 0 ? "waiting_input" : (i % 4 == 0 ? "done" : "running");
    if (t.status == "waiting_input") t.waiting = Waiting{Waiting::Kind::permission, "cargo test --workspace"};
    if (t.status == "running") t.step = "Running cargo test --workspace in /home/ada/rede";
    t.stepsDone = 3;
    t.stepsTotal = 7;
    // Start and update lie 600 seconds apart for every i, which agrees with elapsedS; a larger i
    // only moves both further into the past.
    t.startedAt = Date{now.sinceReference - 600 - i};
    t.updatedAt = Date{now.sinceReference - i};
    if (t.status == "done") t.finishedAt = t.updatedAt;
    t.elapsedS = 600;
    return t;
}

// The controller with a session to one phone, paired by QR in memory.
struct Rig {
    // The services are declared before mac because it is handed references to them: members are
    // destroyed in reverse order, so they outlive it.
    StillClock clock;
    NoQueue queue;
    NoTimers timers;
    Settings settings;
    Host host;
    Secrets secrets;
    crypto::SystemRandom random;
    SystemFileSystem files;
    SyslogDiagnostics diagnostics;
    std::string support = (std::filesystem::temp_directory_path() / "rede-bench-publication").string();
    // Borrowed pointers, filled in by the factories passed to the constructor. The objects belong
    // to the controller, so these are valid only while mac lives. The factories capture this, so a
    // Rig must stay at the address where it was built.
    Stack* stack = nullptr;
    Source* source = nullptr;
    std::unique_ptr<MacPeripheral> mac;
    std::unique_ptr<ChaChaSessionCipher> phoneCipher;
    Central phone{"phone", updateLength};
    RequestID next = 1;

    Rig() {
        mac = std::make_unique<MacPeripheral>(MacPeripheral::Services{clock, queue, timers, settings, host, secrets,
                                                                      random, files, diagnostics, support,
                                                                      [this](PeripheralManagerDelegate&) {
                                                                          auto made = std::make_unique<Stack>();
                                                                          stack = made.get();
                                                                          return made;
                                                                      },
                                                                      [this](const LogDirectories&, bool) {
                                                                          auto made = std::make_unique<Source>();
                                                                          source = made.get();
                                                                          return made;
                                                                      }});
        // The phone subscribes before the handshake starts because the Mac's reply arrives as
        // updates on the pairing characteristic.
        mac->peripheralManagerDidUpdateState(PeripheralState::poweredOn);
        mac->peripheralManagerDidSubscribe(phone, std::string(RedeBluetooth::taskStreamUUID));
        mac->peripheralManagerDidSubscribe(phone, std::string(RedeBluetooth::pairingUUID));
        mac->openPairing(false);
        // The invitation exists only once pairing is open, hence the order. It carries the Mac's
        // key and the secret that the initiator needs to answer for the phone.
        const PairingInvitation invitation = PairingInvitation::fromURL(*mac->invitation());
        PairingInitiator initiator(crypto::Curve25519PrivateKey::generate(random), invitation.macKey,
                                   PeerInfo(mac->infoValueForTesting()), PairingMode::qr, invitation.secret, random);
        write(RedeBluetooth::pairingUUID, initiator.start("Ada's phone").encoded(), FrameFlags::none);
        Reassembler joiner(512);
        std::optional<Packet> hs2;
        // The reply is already in the stack, as the write above ran to its end. Each accept
        // overwrites hs2, so it holds the packet after the last frame completes the message.
        for (const crypto::Bytes& frame : stack->pairing) hs2 = joiner.accept(frame, clock.uptime());
        const PairingStep step = initiator.handle(PairingMessage::decode(hs2->data));
        // Kept as a member because it seals the hello now and opens the Mac's messages later in
        // opened().
        phoneCipher = std::make_unique<ChaChaSessionCipher>(step.keys->makeCipher(LinkSide::phone));
        const std::string hello = MessageCodec::encode(Control::hello(0, updateLength));
        PayloadPipeline pipeline;
        pipeline.cipher = phoneCipher.get();
        const Packet sealed = pipeline.seal(crypto::bytesOf(hello));
        write(RedeBluetooth::controlUUID, sealed.data, sealed.flags);
        // Without a session the later figures would describe a controller that has no one to
        // publish to, so setup stops here.
        if (!mac->sessionActive()) throw std::runtime_error("no session");
    }

    void write(std::string_view characteristic, const crypto::Bytes& payload, FrameFlags flags) {
        // Each frame becomes a write request of its own with a fresh ID, the way a phone would
        // send a payload too long for one write.
        for (const crypto::Bytes& frame : Chunker::split(payload, flags, 0, updateLength))
            mac->peripheralManagerDidReceiveWrites(
                {WriteRequest{next++, std::string(characteristic), 0, frame, phone}});
    }

    // The plain JSON of the frames the stack took since `from`.
    std::string opened(std::size_t from) {
        Reassembler joiner(1 << 20);
        // The range from `from` on must hold one whole message. Only the result of the last accept
        // survives, and it is dereferenced below, so the range may be neither empty nor cut short.
        std::optional<Packet> packet;
        for (std::size_t i = from; i < stack->stream.size(); ++i)
            packet = joiner.accept(stack->stream[i], clock.uptime());
        PayloadPipeline pipeline;
        pipeline.cipher = phoneCipher.get();
        const crypto::Bytes json = pipeline.open(packet->data, packet->flags);
        return std::string(json.begin(), json.end());
    }
};

struct OnAir {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::size_t json = 0;
    std::string text;
};

OnAir measure(Rig& rig, std::size_t from) {
    OnAir air;
    for (std::size_t i = from; i < rig.stack->stream.size(); ++i) {
        ++air.frames;
        // Counts the frames as sent, with chunk headers and sealing included, whereas json below
        // is the length of the opened text.
        air.bytes += rig.stack->stream[i].size();
    }
    air.text = rig.opened(from);
    air.json = air.text.size();
    return air;
}

std::vector<RedeTask> manyTasks(int count, Date now) {
    std::vector<RedeTask> tasks;
    for (int i = 0; i < count; ++i) tasks.push_back(realisticTask(i, now));
    return tasks;
}

// The idle tick's share of one core at 4 Hz, from the median of a few runs.
void printIdleShare(int taskCount) {
    Rig rig;
    rig.source->deliver(manyTasks(taskCount, rig.clock.now()));
    // The first tick after the intake may still have work to do, so it is kept out of the timing.
    rig.mac->tick();
    std::vector<double> perTick;
    for (int round = 0; round < 7; ++round) {
        constexpr int ticks = 200;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < ticks; ++i) rig.mac->tick();
        // Averaging over 200 ticks keeps the clock's own cost and resolution out of the figure,
        // and the median of the seven rounds ignores a disturbed one.
        perTick.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / ticks);
    }
    std::sort(perTick.begin(), perTick.end());
    const double median = perTick[perTick.size() / 2];
    // Four ticks a second times 100 gives percent: a median of 10 us is 0.00001 * 4 * 100 = 0.004%
    // of a core.
    std::printf("  idle tick, %4d tasks: %8.1f us, %.4f%% of one core at 4 Hz\n", taskCount, median * 1e6,
                median * 4 * 100);
}

void printBytesOnAir() {
    Rig rig;
    std::vector<RedeTask> tasks;
    for (int i = 0; i < 30; ++i) tasks.push_back(realisticTask(i, rig.clock.now()));
    rig.source->deliver(tasks);
    // Taken after the intake, so that whatever delivering the tasks sent is not counted as part of
    // the snapshot.
    std::size_t from = rig.stack->stream.size();
    rig.mac->publishSnapshotForTesting("resync");
    const OnAir snapshot = measure(rig, from);

    // A running task finishes: its status, finish time, update time and
    // elapsed seconds change, and so does the tally.
    tasks[1].status = "done";
    // Task 1 started out running, and only running tasks carry a step, so it goes with the status.
    // The update time moves from now - 1 to now, and elapsedS from 600 to 605.
    tasks[1].step.reset();
    tasks[1].updatedAt = rig.clock.now();
    tasks[1].finishedAt = tasks[1].updatedAt;
    tasks[1].elapsedS += 5;
    from = rig.stack->stream.size();
    rig.source->deliver(tasks);
    const OnAir delta = measure(rig, from);

    const auto framesOfPlain = [](std::size_t json) {
        // Division rounded up: with P bytes of room after the header, P bytes of JSON give (2P -
        // 1) / P = 1 frame and P + 1 bytes give 2.
        return (json + updateLength - Chunker::headerSize - 1) / (updateLength - Chunker::headerSize);
    };
    std::printf("bytes on the air at a %zu-byte update length (plain JSON is the reference):\n", updateLength);
    for (const auto& [name, air] :
         {std::pair{"snapshot of 30 tasks", snapshot}, std::pair{"delta, one status", delta}}) {
        const std::size_t plainFrames = framesOfPlain(air.json);
        // Plain JSON is charged a header per frame too, so the ratio shows what sealing changes
        // and not the cost of framing.
        const std::size_t plainBytes = air.json + plainFrames * Chunker::headerSize;
        std::printf("  %-22s sealed %5zu B in %2zu frames | plain JSON %5zu B (%zu B in %zu frames) | ratio %.3f\n",
                    name, air.bytes, air.frames, air.json, plainBytes, plainFrames,
                    static_cast<double>(air.bytes) / static_cast<double>(plainBytes));
    }
    std::printf("  the delta: %s\n", delta.text.c_str());
}

// A tick with nothing to do: no change, no heartbeat due.
void idleTick(benchmark::State& state) {
    Rig rig;
    rig.source->deliver(manyTasks(static_cast<int>(state.range(0)), rig.clock.now()));
    rig.mac->tick();
    // Comparing the count after the loop proves that the ticks were idle; had one sent a frame,
    // the benchmark reports an error in place of a misleading time.
    const std::size_t sent = rig.stack->stream.size();
    for (auto _ : state) rig.mac->tick();
    if (rig.stack->stream.size() != sent) state.SkipWithError("the idle tick sent something");
}
BENCHMARK(idleTick)->Arg(30)->Arg(1000);

// One whole publication step, 30 of 1,000 tasks selected and compared, nothing
// to send. Switching the command details (no task waits, so no prompt changes)
// makes the controller run the step in full each time.
void publishStep(benchmark::State& state) {
    Rig rig;
    std::vector<RedeTask> tasks = manyTasks(1000, rig.clock.now());
    for (RedeTask& t : tasks) {
        // Tasks with i divisible by 7 start out waiting with a command as detail. Hiding or
        // showing it would change the message, so they become running and lose it before the
        // intake.
        if (t.status == "waiting_input") t.status = "running";
        t.waiting.reset();
    }
    rig.source->deliver(tasks);
    const std::size_t sent = rig.stack->stream.size();
    bool hide = true;
    // The assignment flips the flag within the call, giving false, true, false and so on, so each
    // iteration passes a value different from the one before.
    for (auto _ : state) rig.mac->setHideCommandDetails(hide = !hide);
    if (rig.stack->stream.size() != sent) state.SkipWithError("the step sent something");
}
BENCHMARK(publishStep);

// The same step when nothing changed since the last one: it is skipped.
void publishUnchanged(benchmark::State& state) {
    Rig rig;
    rig.source->deliver(manyTasks(1000, rig.clock.now()));
    for (auto _ : state) rig.mac->publishChangesForTesting();
}
BENCHMARK(publishUnchanged);

// Intake of 1,000 tasks with one status change, and the delta it sends.
void deliverOneChange(benchmark::State& state) {
    Rig rig;
    std::vector<RedeTask> tasks = manyTasks(1000, rig.clock.now());
    rig.source->deliver(tasks);
    bool waiting = false;
    for (auto _ : state) {
        // Status and waiting detail change together, and every pass reverses the last one, so each
        // delivery differs from the previous in exactly this task.
        waiting = !waiting;
        tasks[1].status = waiting ? "waiting_input" : "running";
        tasks[1].waiting = waiting ? std::optional(Waiting{Waiting::Kind::question, "Go?"}) : std::nullopt;
        rig.source->deliver(tasks);
        // Keeps memory bounded over many iterations. Clearing is possible here because this
        // benchmark holds no index into stream, unlike those that compare its size.
        if (rig.stack->stream.size() > 100000) rig.stack->stream.clear();
    }
}
BENCHMARK(deliverOneChange);

} // namespace

int main(int argc, char** argv) {
    // These reports are printed before the library reads its arguments, so a benchmark filter does
    // not affect them. The goals at the end are only printed for the reader to compare; the exit
    // code does not depend on them.
    printBytesOnAir();
    printIdleShare(30);
    printIdleShare(1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("goals: an idle tick under 0.1%% of one core at 4 Hz; a one-status delta in one 182-byte frame\n");
    return 0;
}
