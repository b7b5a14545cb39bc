// Task-stream notifications through the BlueZ backend to the fake bluetoothd
// over a private bus, at the update length of a phone with a 185-byte MTU
// (182 bytes a frame): frames and bytes per second until the fake has counted
// them all, and this process's CPU time per frame. The reference sends the
// same signals straight from an sdbus-c++ object on a second connection in the
// same loop, without the backend.
//
// Then the controller: a phone paired over the same bus, and full snapshots
// of 30 tasks published one after another (encoded, compressed, sealed, cut
// into frames, sent through the backend); CPU time per frame against the
// backend's alone.
//
//   bench_bluez [--frames N] [--snapshots N]
//   (defaults 20000 and 1000; REDE_BENCH_ROUNDS rounds, median, default 5)
#include "bluez/support/air_link.hpp"
#include "bluez/support/fake_bluez_process.hpp"
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "bluez/support/recording_delegate.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "peripheral/peripheral_fixture.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_timers.hpp"
#include "support/memory_secret_store.hpp"
#include "support/memory_settings_store.hpp"
#include "support/scratch_directory.hpp"
#include "support/simulated_phone.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace rede;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t frameLength = 182;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Measurement {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Sends `frames` frames with `send` (false: full, wait for `ready`) and waits
// until the fake has counted them.
Measurement run(test::FakeBluezProcess& fake, std::size_t frames, const std::function<bool(std::size_t)>& send,
                const std::function<int()>& ready) {
    if (fake.command("quiet 1") != "ok") std::abort();
    const auto start = Steady::now();
    const double cpuStart = cpuSeconds();
    for (std::size_t sent = 0; sent < frames;) {
        if (send(sent)) {
            ++sent;
            continue;
        }
        const int before = ready();
        test::spinUntil([&] { return ready() != before; });
    }
    const std::string expected = "ok " + std::to_string(frames) + " " + std::to_string(frames * frameLength);
    while (fake.command("count") != expected) {}
    Measurement measured{std::chrono::duration<double>(Steady::now() - start).count(), cpuSeconds() - cpuStart};
    if (fake.command("quiet 0") != "ok") std::abort();
    return measured;
}

// Full snapshots from a controller with a paired phone, until the fake has
// counted every frame they made. Frames per snapshot come from the fake's count.
struct ControllerRun {
    Measurement measured;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
};

class ControllerBench {
public:
    explicit ControllerBench(test::FakeBluezProcess& fake) : fake_(fake) {}

    bool start() {
        mac_ = std::make_unique<MacPeripheral>(MacPeripheral::Services{
            clock_, queue_, timers_, settings_, host_, secrets_, random_, files_, diagnostics_, scratch_ / "support",
            [this](PeripheralManagerDelegate& delegate) {
                return std::make_unique<BluezPeripheralManager>(bus_, delegate, queue_);
            },
            [this](const LogDirectories&, bool) {
                auto made = std::make_unique<test::ScriptedSource>();
                source_ = made.get();
                return made;
            }});
        std::vector<RedeTask> tasks;
        for (int i = 0; i < 30; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "codex:%08x", 0x1000 + i);
            RedeTask task = test::task(id, i % 3 ? "running" : "waiting_input", clock_.now(), i);
            task.title = "Refactor the publication path of module " + std::to_string(i);
            tasks.push_back(task);
        }
        source_->set(tasks);
        link_ = std::make_unique<test::AirLink>(fake_, "BENCH");
        phone_ = std::make_unique<test::SimulatedPhone>("Bench phone", *link_, random_, clock_, 182);
        if (!test::spinUntil([&] { return mac_->status() == "等待 iPhone 连接"; }) ||
            !fake_.waitForEvent("adv-registered") || fake_.command("connect BENCH 185") != "ok" ||
            fake_.command("subscribe BENCH stream") != "ok" || fake_.command("subscribe BENCH pairing") != "ok" ||
            fake_.command("read BENCH info").rfind("ok", 0) != 0)
            return false;
        mac_->openPairing(false);
        if (!mac_->invitation()) return false;
        phone_->pairByQR(*mac_->invitation());
        return test::spinUntil([&] {
            link_->deliver(*phone_);
            return mac_->sessionActive() && !phone_->messages().empty();
        });
    }

    ControllerRun run(std::size_t snapshots) {
        link_->deliver(*phone_); // nothing left over for the count
        if (fake_.command("quiet 1") != "ok") std::abort();
        const auto start = Steady::now();
        const double cpuStart = cpuSeconds();
        for (std::size_t i = 0; i < snapshots; ++i) {
            mac_->publishSnapshotForTesting("bench");
            test::spinUntil([&] { return mac_->queuedFramesForTesting() == 0; });
        }
        // Everything sent has been counted once the fake answers a read after it.
        std::string counted;
        std::uint64_t previous = ~0ull;
        for (;;) {
            counted = fake_.command("count");
            const std::uint64_t frames = std::strtoull(counted.c_str() + 3, nullptr, 10);
            if (frames == previous) break;
            previous = frames;
            test::spinFor(std::chrono::milliseconds(20));
        }
        ControllerRun result;
        result.measured = {std::chrono::duration<double>(Steady::now() - start).count(), cpuSeconds() - cpuStart};
        std::sscanf(counted.c_str(), "ok %lu %lu", &result.frames, &result.bytes);
        if (fake_.command("quiet 0") != "ok") std::abort();
        // The wait for the last count is not the controller's work.
        result.measured.seconds -= 0.02;
        return result;
    }

private:
    test::FakeBluezProcess& fake_;
    test::ScratchDirectory scratch_;
    SystemFileSystem files_;
    SyslogDiagnostics diagnostics_;
    test::ManualClock clock_;
    QtMainQueue queue_;
    test::ManualTimers timers_;
    test::MemorySettingsStore settings_;
    test::FixedHostName host_;
    test::MemorySecretStore secrets_;
    crypto::SystemRandom random_;
    SystemBus bus_;
    test::ScriptedSource* source_ = nullptr;
    std::unique_ptr<MacPeripheral> mac_;
    std::unique_ptr<test::AirLink> link_;
    std::unique_ptr<test::SimulatedPhone> phone_;
};

Measurement median(std::vector<Measurement> rounds) {
    std::sort(rounds.begin(), rounds.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    return rounds[rounds.size() / 2];
}

void report(const char* name, const Measurement& m, std::size_t frames) {
    std::printf("%-10s %8.0f frames/s %8.2f MB/s  %6.2f us CPU/frame  (%zu frames in %.3f s)\n", name,
                double(frames) / m.seconds, double(frames * frameLength) / m.seconds / 1e6,
                m.cpuSeconds / double(frames) * 1e6, frames, m.seconds);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t frames = 20000;
    std::size_t snapshots = 1000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--snapshots") == 0) snapshots = std::strtoul(argv[i + 1], nullptr, 10);
    }
    const char* roundsText = std::getenv("REDE_BENCH_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 5;

    test::ensureQtApplication();
    test::PrivateSystemBus bus;
    test::FakeBluezProcess fake;
    if (!bus.running() || !fake.start()) {
        std::fprintf(stderr, "cannot start the private bus or the fake bluetoothd\n");
        return 1;
    }
    QtMainQueue queue;
    test::RecordingDelegate delegate;
    SystemBus ours;
    BluezPeripheralManager manager(ours, delegate, queue);
    delegate.manager = &manager;
    if (!test::spinUntil([&] { return !delegate.advertisingStarted.empty(); }) ||
        fake.command("connect PHONE 185") != "ok" || fake.command("subscribe PHONE stream") != "ok" ||
        fake.command("read PHONE info").rfind("ok", 0) != 0 ||
        !test::spinUntil([&] { return !delegate.subscriptions.empty(); })) {
        std::fprintf(stderr, "the backend did not come up\n");
        return 1;
    }
    const Central central = delegate.subscriptions.front().central;
    if (central.maximumUpdateValueLength != frameLength) {
        std::fprintf(stderr, "update length %zu, not %zu\n", central.maximumUpdateValueLength, frameLength);
        return 1;
    }
    const std::string stream(RedeBluetooth::taskStreamUUID);
    std::vector<std::uint8_t> frame(frameLength, 0x5a);

    // The reference: the same signal from a bare object, no backend.
    SystemBus bare;
    auto object = sdbus::createObject(*bare.connection(), "/bench/char0");
    object->registerProperty("Value").onInterface(bluez::gattCharacteristicInterface).withGetter([&] { return frame; });
    object->finishRegistration();

    std::vector<Measurement> oursRounds, referenceRounds;
    for (int round = 0; round < rounds; ++round) {
        referenceRounds.push_back(run(
            fake, frames,
            [&](std::size_t n) {
                frame[0] = std::uint8_t(n);
                object->emitPropertiesChangedSignal(bluez::gattCharacteristicInterface, {"Value"});
                return true;
            },
            [] { return 0; }));
        oursRounds.push_back(run(
            fake, frames,
            [&](std::size_t n) {
                frame[0] = std::uint8_t(n);
                return manager.updateValue(frame, stream, central);
            },
            [&] { return delegate.ready; }));
    }
    const Measurement oursMedian = median(oursRounds), referenceMedian = median(referenceRounds);
    report("backend", oursMedian, frames);
    report("reference", referenceMedian, frames);
    std::printf("backend/reference: time %.3f, CPU %.3f (median of %d rounds)\n",
                oursMedian.seconds / referenceMedian.seconds, oursMedian.cpuSeconds / referenceMedian.cpuSeconds,
                rounds);

    // The controller, on a bluetoothd of its own (the backend above holds the application).
    delegate.registersService = false;
    manager.removeAllServices();
    manager.stopAdvertising();
    if (fake.command("restart") != "ok") return 1;
    ControllerBench controller(fake);
    if (!controller.start()) {
        std::fprintf(stderr, "the controller did not pair\n");
        return 1;
    }
    std::vector<ControllerRun> runs;
    for (int round = 0; round < rounds; ++round) runs.push_back(controller.run(snapshots));
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.measured.seconds < b.measured.seconds; });
    const ControllerRun& middle = runs[runs.size() / 2];
    const double perFrame = middle.measured.cpuSeconds / double(middle.frames);
    std::printf("controller %8.0f frames/s %8.2f MB/s  %6.2f us CPU/frame  (%zu snapshots, %.1f frames each, "
                "%.0f bytes a frame)\n",
                double(middle.frames) / middle.measured.seconds, double(middle.bytes) / middle.measured.seconds / 1e6,
                perFrame * 1e6, snapshots, double(middle.frames) / double(snapshots),
                double(middle.bytes) / double(middle.frames));
    std::printf("controller/backend CPU per frame: %.3f\n", perFrame / (oursMedian.cpuSeconds / double(frames)));
    return 0;
}
