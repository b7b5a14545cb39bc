/*
 * Runs the Mac controller against in-memory services, a fake Bluetooth stack and simulated phones,
 * with time and queued work moved by hand. The controller builds its manager and source through
 * factories that keep raw pointers to both, so tests can steer objects the controller owns. Frames
 * the controller sends reach the phone registered under the central's identifier; what a phone
 * writes goes back through its link into the fake. The usual order is start, powerOn, connect,
 * then pairing, and the main queue must be drained before queued effects show.
 */
#pragma once

#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/rede_task.hpp"
#include "kit/platform/file_system.hpp"
#include "mac/peripheral/mac_peripheral.hpp"
#include "mac/sources/adapter_error.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fake_peripheral_manager.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/manual_timers.hpp"
#include "support/memory_secret_store.hpp"
#include "support/memory_settings_store.hpp"
#include "support/scratch_directory.hpp"
#include "support/simulated_phone.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rede::test {

// Built once as std::string, the form the link's write also converts to for the fake stack. Being
// inline, they are shared by the test files that include this header.
inline const std::string infoUUID{RedeBluetooth::infoUUID};
inline const std::string streamUUID{RedeBluetooth::taskStreamUUID};
inline const std::string controlUUID{RedeBluetooth::controlUUID};
inline const std::string pairingUUID{RedeBluetooth::pairingUUID};

class FixedHostName final : public HostName {
public:
    // Read on each call, so a test can change it or reset it to stand for a host without a name.
    std::optional<std::string> name = "Ada's Mac";
    std::optional<std::string> localizedName() const override { return name; }
};

// The real file system, with removals that fail on request.
class RemoveGate final : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // Removing any path containing one of these fails.
    std::vector<std::string> failing;
    std::error_code remove(const std::string& path) const override {
        for (const std::string& part : failing) {
            // Matches anywhere in the path: with "cache" listed, removing "/tmp/a/cache/b" reports
            // permission_denied and leaves the file in place. An empty entry would match every
            // path.
            if (path.find(part) != std::string::npos) return std::make_error_code(std::errc::permission_denied);
        }
        return ForwardingFileSystem::remove(path);
    }
};

// A task source the test feeds by hand.
class ScriptedSource final : public AgentSource {
public:
    SourceHealthMap healthMap{{"x", SourceHealth::ok}, {"c", SourceHealth::ok}, {"u", SourceHealth::off}};
    std::vector<RedeTask> current;
    int starts = 0;
    int stops = 0;
    int* stopsOfAll = nullptr; // outlives the source
    std::vector<std::string> focused;

    SourceHealthMap health() const override { return healthMap; }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override {
        ++starts;
        // Must be set before deliver(), which does nothing while the source is stopped. Delivering
        // here hands over tasks that were set before the start.
        running_ = true;
        deliver();
    }
    void stop() override {
        ++stops;
        // stops goes away with this source, while the shared counter keeps adding up across
        // sources that replace one another.
        if (stopsOfAll) ++*stopsOfAll;
        running_ = false;
    }
    void focus(std::string_view taskID) override {
        // Recorded before the throw, so a test can see which task was asked for even though the
        // call always ends in an AdapterError.
        focused.emplace_back(taskID);
        throw AdapterError(AdapterError::notImplemented);
    }
    void set(std::vector<RedeTask> tasks) {
        current = std::move(tasks);
        deliver();
    }
    void deliver() {
        // Hands over the whole current list, not a difference. While stopped, or without a
        // callback, the tasks just stay in current.
        if (running_ && onTasks_) onTasks_(current);
    }

private:
    TaskCallback onTasks_;
    bool running_ = false;
};

// A task updated `age` seconds before `now`.
inline RedeTask task(std::string id, std::string status, Date now, double age = 1) {
    RedeTask t;
    // Takes the part before the colon, so "codex:00000001" gives "codex"; an unknown agent falls
    // back to codex. It has to run before id is moved from on the next line.
    t.agent = agentFromRawValue(id.substr(0, id.find(':'))).value_or(Agent::codex);
    t.id = std::move(id);
    t.title = "Fix the build";
    t.project = "rede";
    t.status = std::move(status);
    // With now at 1000 and age 1, the task was updated at 999 and started at 989, which agrees
    // with the 10 elapsed seconds set below.
    t.updatedAt = Date{now.sinceReference - age};
    t.startedAt = Date{now.sinceReference - age - 10};
    t.elapsedS = 10;
    if (t.status == "waiting_input") t.waiting = Waiting{Waiting::Kind::permission, "rm -rf build?"};
    if (t.status == "failed") t.error = TaskFailure{"Tests failed", std::nullopt};
    if (t.status == "done" || t.status == "failed" || t.status == "cancelled") t.finishedAt = t.updatedAt;
    return t;
}

// The controller with every platform service in memory, the fake stack and
// simulated phones joined to it.
class PeripheralFixture {
public:
    ScratchDirectory scratch;
    SystemFileSystem system;
    RemoveGate files{system};
    CapturingDiagnostics diagnostics;
    ManualClock clock;
    ManualMainQueue main;
    ManualTimers timers;
    MemorySettingsStore settings;
    FixedHostName host;
    MemorySecretStore secrets;
    crypto::SystemRandom random;
    ScriptedSource* source = nullptr;
    FakePeripheralManager* fake = nullptr;
    std::vector<ScriptedSource*> sourcesBuilt; // only the last is alive
    std::vector<bool> cacheFlags;
    int sourceStops = 0; // by every source built
    // Declared below the services and counters it uses, so it is destroyed before them; a source
    // stopped during that teardown can still add to sourceStops.
    std::unique_ptr<MacPeripheral> mac;

    struct PhoneLink final : SimulatedPhone::Link {
        PeripheralFixture* fixture = nullptr;
        std::string identifier;
        std::vector<ATTResult> results;
        crypto::Bytes readInfo() override {
            auto read = fixture->fake->read(identifier, infoUUID);
            // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function
            // that yields a value.
            EXPECT_EQ(read.result, ATTResult::success);
            return read.value;
        }
        void write(std::string_view characteristic, const crypto::Bytes& frame) override {
            results.push_back(fixture->fake->write(identifier, std::string(characteristic), frame));
        }
    };
    struct Phone {
        // Declared before phone so that it is destroyed after it: the phone is built on a
        // reference to this link.
        std::unique_ptr<PhoneLink> link;
        std::unique_ptr<SimulatedPhone> phone;
    };
    std::map<std::string, Phone> phones;

    // Where the controller's keychain calls run; none: at once.
    KeychainWorker* keychainWorker = nullptr;

    MacPeripheral::Services services() {
        MacPeripheral::Services services{clock,
                                         main,
                                         timers,
                                         settings,
                                         host,
                                         secrets,
                                         random,
                                         files,
                                         diagnostics,
                                         scratch / "support",
                                         [this](PeripheralManagerDelegate& delegate) {
                                             auto manager = std::make_unique<FakePeripheralManager>(delegate, main);
                                             // Borrowed: the controller owns the manager, so this
                                             // pointer is good only as long as that controller
                                             // keeps it.
                                             fake = manager.get();
                                             return manager;
                                         },
                                         [this](const LogDirectories&, bool cache) {
                                             cacheFlags.push_back(cache);
                                             auto made = std::make_unique<ScriptedSource>();
                                             // A replacement source starts with its predecessor's
                                             // tasks, so a rebuild does not lose what the test had
                                             // set. This reads the old source, which must still be
                                             // alive when the factory runs.
                                             if (source) made->current = source->current;
                                             made->stopsOfAll = &sourceStops;
                                             source = made.get();
                                             sourcesBuilt.push_back(source);
                                             return made;
                                         }};
        services.keychainWorker = keychainWorker;
        return services;
    }

    // Can be called again to replace the controller while the settings, secrets and scratch
    // directory stay as they were. phones, cacheFlags and sourceStops also carry over. The old
    // controller goes first, and source is cleared before the new one is built, or the source
    // factory would read a freed object.
    void start() {
        mac.reset();
        source = nullptr; // went with the last controller
        fake = nullptr;
        sourcesBuilt.clear();
        mac = std::make_unique<MacPeripheral>(services());
        fake->setOnUpdate([this](const FakePeripheralManager::Update& update) {
            // Looked up for each update, so phones connected after start() are found too. Updates
            // for a central without a registered phone are dropped.
            auto found = phones.find(update.central);
            if (found != phones.end()) found->second.phone->receive(update.characteristic, update.value);
        });
    }

    void powerOn() {
        fake->setState(PeripheralState::poweredOn);
        main.drain();
    }

    // Connects a phone and subscribes it to the task stream and pairing.
    SimulatedPhone& connect(const std::string& identifier, std::size_t length = 182) {
        fake->connect(identifier, length);
        Phone entry;
        entry.link = std::make_unique<PhoneLink>();
        entry.link->fixture = this;
        entry.link->identifier = identifier;
        entry.phone = std::make_unique<SimulatedPhone>("Phone " + identifier, *entry.link, random, clock,
                                                       static_cast<std::int64_t>(length));
        SimulatedPhone& phone = *entry.phone;
        // Registered before subscribing, so that frames sent in answer to a subscription find
        // their phone. The reference taken above survives the move because the phone lives on the
        // heap. Reusing an identifier destroys the earlier phone and leaves references to it
        // dangling.
        phones.insert_or_assign(identifier, std::move(entry));
        fake->subscribe(identifier, streamUUID);
        fake->subscribe(identifier, pairingUUID);
        return phone;
    }

    SimulatedPhone& phone(const std::string& identifier) { return *phones.at(identifier).phone; }

    // Started and powered, with one phone connected and subscribed.
    SimulatedPhone& startConnected(const std::string& identifier, std::size_t length = 182) {
        start();
        powerOn();
        return connect(identifier, length);
    }

    // Started and powered, with the window open for a numeric comparison.
    void openComparisonWindow() {
        start();
        powerOn();
        mac->openPairing(true);
    }

    // Pairs a connected phone by QR and lets it send its hello.
    void pairByQR(SimulatedPhone& phone) {
        mac->openPairing(false);
        // A failure here returns from this helper only and the calling test goes on. Success of
        // the pairing itself is not checked, which lets tests of refused pairings use it as well.
        ASSERT_TRUE(mac->invitation());
        phone.pairByQR(*mac->invitation());
        main.drain();
    }

    // Started, powered, one phone paired by QR with an active session.
    SimulatedPhone& activeSession(const std::string& identifier = "A") {
        // Keeps a controller the test has already started and perhaps adjusted, instead of
        // replacing it.
        if (!mac) start();
        powerOn();
        SimulatedPhone& phone = connect(identifier);
        pairByQR(phone);
        EXPECT_TRUE(mac->sessionActive());
        return phone;
    }

    // The source delivers these tasks; what the Mac sends reaches the phones.
    void feed(std::vector<RedeTask> tasks) {
        source->set(std::move(tasks));
        main.drain();
    }

    // Lets the stack take every frame the controller still holds, as its
    // ready callback would: those frames, in the order they left.
    std::vector<FakePeripheralManager::Update> releaseHeld() {
        // Marks where the held frames begin: with 12 updates before the release and 15 after, the
        // last 3 are returned. The copy is made before draining, so frames sent by work on the
        // main queue are not counted as held.
        const std::size_t before = fake->updates().size();
        fake->unlimitUpdates();
        mac->peripheralManagerIsReadyToUpdateSubscribers();
        std::vector<FakePeripheralManager::Update> held(fake->updates().begin() + static_cast<std::ptrdiff_t>(before),
                                                        fake->updates().end());
        main.drain();
        return held;
    }

    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            // Time moves first so the timer callbacks see the new time, and the drain then runs
            // what they queued. Repeating this per tick gives each interval its own round of
            // timers, which one long jump would not.
            clock.advance(MacPeripheral::tickInterval);
            timers.fireAll();
            main.drain();
        }
    }
};

} // namespace rede::test
