// Task-stream notifications through the BlueZ backend to the fake bluetoothd
// over a private bus, at the update length of a phone with a 185-byte MTU
// (182 bytes a frame): frames and bytes per second until the fake has counted
// them all, and this process's CPU time per frame. The reference sends the
// same signals straight from an sdbus-c++ object on a second connection in the
// same loop, without the backend.
//
//   bench_bluez [--frames N]     (default 20000; REDE_BENCH_ROUNDS rounds, median, default 5)
#include "bluez/support/fake_bluez_process.hpp"
#include "bluez/support/private_system_bus.hpp"
#include "bluez/support/qt_test_loop.hpp"
#include "bluez/support/recording_delegate.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"
#include "mac/peripheral/bluez/qt_main_queue.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"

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
    while (fake.command("count") != expected) {
    }
    Measurement measured{std::chrono::duration<double>(Steady::now() - start).count(), cpuSeconds() - cpuStart};
    if (fake.command("quiet 0") != "ok") std::abort();
    return measured;
}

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
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::strtoul(argv[i + 1], nullptr, 10);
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
        fake.command("connect PHONE 185") != "ok" || fake.command("read PHONE info").rfind("ok", 0) != 0 ||
        fake.command("start-notify stream") != "ok" ||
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
    return 0;
}
