// The Mac's controller as a phone meets it over the air: a trusted phone with
// a live session, and any central writing, reading, subscribing and leaving
// as the fuzzer says, between ticks of the maintenance timer and the Mac
// user's pairing steps. Every request is answered with one of the five ATT
// results, and the fake stack's own checks (one answer per request, given
// before the controller acts on it) must hold.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "support/fake_peripheral_manager.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/manual_timers.hpp"
#include "support/memory_secret_store.hpp"
#include "support/memory_settings_store.hpp"
#include "support/scratch_directory.hpp"
#include "support/simulated_phone.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

using namespace rede;
using namespace rede::test;

namespace {

const std::array<std::string, 4> characteristics{
    std::string(RedeBluetooth::infoUUID), std::string(RedeBluetooth::taskStreamUUID),
    std::string(RedeBluetooth::controlUUID), std::string(RedeBluetooth::pairingUUID)};
const std::array<std::string, 3> centrals{"A", "B", "C"};

class FixedHostName final : public HostName {
public:
    std::optional<std::string> localizedName() const override { return "Fuzz Mac"; }
};

class QuietSource final : public AgentSource {
public:
    SourceHealthMap health() const override { return {{"x", SourceHealth::ok}, {"c", SourceHealth::ok}}; }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override {
        if (onTasks_) onTasks_({});
    }
    void stop() override {}
    void focus(std::string_view) override {}

private:
    TaskCallback onTasks_;
};

bool isATTResult(ATTResult result) {
    switch (result) {
    case ATTResult::success:
    case ATTResult::readNotPermitted:
    case ATTResult::writeNotPermitted:
    case ATTResult::invalidOffset:
    case ATTResult::invalidAttributeValueLength:
        return true;
    }
    return false;
}

// Everything the controller needs, in memory; one per input so runs never leak state.
struct World {
    static ScratchDirectory& scratch() {
        static ScratchDirectory directory;
        return directory;
    }

    SystemFileSystem files;
    fuzz::SilentDiagnostics diagnostics;
    ManualClock clock;
    ManualMainQueue main;
    ManualTimers timers;
    MemorySettingsStore settings;
    FixedHostName host;
    MemorySecretStore secrets;
    fuzz::CountingRandom macRandom{0x20};
    fuzz::CountingRandom phoneRandom{0x90};
    FakePeripheralManager* fake = nullptr;
    std::unique_ptr<MacPeripheral> mac;

    struct Link final : SimulatedPhone::Link {
        World* world = nullptr;
        crypto::Bytes readInfo() override { return world->fake->read("A", characteristics[0]).value; }
        void write(std::string_view characteristic, const crypto::Bytes& frame) override {
            REDE_FUZZ_CHECK(isATTResult(world->fake->write("A", std::string(characteristic), frame)));
        }
    } link;
    std::unique_ptr<SimulatedPhone> phone;

    World() {
        link.world = this;
        mac = std::make_unique<MacPeripheral>(MacPeripheral::Services{
            clock, main, timers, settings, host, secrets, macRandom, files, diagnostics, scratch().path() + "/support",
            [this](PeripheralManagerDelegate& delegate) {
                auto manager = std::make_unique<FakePeripheralManager>(delegate, main);
                fake = manager.get();
                return manager;
            },
            [](const LogDirectories&, bool) { return std::make_unique<QuietSource>(); }});
        fake->setOnUpdate([this](const FakePeripheralManager::Update& update) {
            if (update.central == "A" && phone) phone->receive(update.characteristic, update.value);
        });
        fake->setState(PeripheralState::poweredOn);
        main.drain();
        connect(0);
        phone = std::make_unique<SimulatedPhone>("Phone", link, phoneRandom, clock);
        mac->openPairing(false);
        phone->pairByQR(*mac->invitation());
        main.drain();
        REDE_FUZZ_CHECK(mac->sessionActive());
    }

    void connect(std::size_t c) {
        fake->connect(centrals[c], 182);
        fake->subscribe(centrals[c], characteristics[1]);
        fake->subscribe(centrals[c], characteristics[3]);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World world;
    const auto input = fuzz::bytes(data, size);
    std::size_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < input.size() ? input[i++] : 0; };
    const auto slice = [&](std::size_t length) {
        length = std::min(length, input.size() - i);
        crypto::Bytes bytes(input.begin() + static_cast<std::ptrdiff_t>(i),
                            input.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
        return bytes;
    };

    while (i < input.size()) {
        const std::uint8_t op = next();
        const std::size_t c = (op >> 3) % centrals.size();
        const std::string& central = centrals[c];
        switch (op & 7) {
        case 0: { // any bytes on any characteristic, from any central
            const std::string& characteristic = characteristics[next() % characteristics.size()];
            const crypto::Bytes value = slice(next());
            if (world.fake->connected(central))
                REDE_FUZZ_CHECK(isATTResult(world.fake->write(central, characteristic, value)));
            break;
        }
        case 1: { // a control payload from the trusted phone, sealed and framed as it should be
            // Two statements: the operands of | may be read in either order.
            const std::size_t high = next();
            const crypto::Bytes payload = slice(high << 2 | next() % 4);
            if (world.phone->hasSession() && world.fake->connected("A")) world.phone->sendSealed(payload);
            break;
        }
        case 2: { // time passes
            const std::uint8_t ticks = next() % 32;
            for (std::uint8_t t = 0; t < ticks; ++t) {
                world.clock.advance(MacPeripheral::tickInterval);
                world.timers.fireAll();
                world.main.drain();
            }
            break;
        }
        case 3: // a central comes or goes
            if (world.fake->connected(central)) {
                world.fake->disconnect(central);
                if (c == 0) world.phone->dropSession();
            } else {
                world.connect(c);
            }
            break;
        case 4: { // a read at any offset, a write at an offset or without a value
            const std::string& characteristic = characteristics[next() % characteristics.size()];
            const std::size_t offset = next() % 20;
            if (!world.fake->connected(central)) break;
            if (op & 0x80) {
                REDE_FUZZ_CHECK(isATTResult(world.fake->read(central, characteristic, offset).result));
            } else {
                std::optional<crypto::Bytes> value;
                if (op & 0x40) value = slice(next());
                REDE_FUZZ_CHECK(isATTResult(world.fake->write(central, characteristic, value, offset)));
            }
            break;
        }
        case 5: { // the Mac user
            const std::uint8_t step = next() % 4;
            if (step == 0) world.mac->openPairing(false);
            if (step == 1) world.mac->openPairing(true);
            if (step == 2) world.mac->confirmComparison((op & 0x80) != 0);
            if (step == 3) world.mac->cancelPairing();
            break;
        }
        case 6: // the trusted phone reconnects with a session handshake
            if (!world.fake->connected("A") || !world.phone->trustedMacKey()) break;
            try {
                world.phone->openSession();
            } catch (const PairingFailure&) { // the phone's own refusal, not the Mac's doing
            } catch (const ProtocolError&) {}
            break;
        default: // subscriptions change
            if (world.fake->connected(central)) {
                const std::string& characteristic = characteristics[next() % characteristics.size()];
                if (op & 0x80)
                    world.fake->unsubscribe(central, characteristic);
                else
                    world.fake->subscribe(central, characteristic);
            }
            break;
        }
        world.main.drain();
        if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())
            fuzz::fail("the fake stack's checks", __FILE__, __LINE__);
    }
    return 0;
}
