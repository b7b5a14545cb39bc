/*
 * Follows a log line all the way to the phone: text appended to a file is noticed by inotify, read
 * by the live source, turned into a task by MacPeripheral and sent through an in-memory stack to a
 * simulated phone. The files, inotify and the random source are real, while the clock, timers and
 * main queue move only when the test moves them. The steps build on each other: folders are
 * granted and healthy first, then come power, subscriptions and pairing, and only then are lines
 * appended.
 */
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/link/rede_bluetooth.hpp"
#include "kit/platform/inotify_event_stream.hpp"
#include "mac/sources/live_agent_source.hpp"
#include "mac/sources/log_directories.hpp"
#include "support/capturing_diagnostics.hpp"
#include "support/fake_peripheral_manager.hpp"
#include "support/fixed_folder_picker.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_main_queue.hpp"
#include "support/manual_timers.hpp"
#include "support/memory_secret_store.hpp"
#include "support/memory_settings_store.hpp"
#include "support/scratch_directory.hpp"
#include "support/session_log_lines.hpp"
#include "support/simulated_phone.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace rede {
namespace {

namespace fs = std::filesystem;

// A fixed name, so the test can check that the phone learns it through pairing.
class HostOf final : public HostName {
public:
    std::optional<std::string> localizedName() const override { return "Build Box"; }
};

// Real log folders watched with inotify, the real live source, the
// controller, the in-memory stack and a phone paired by QR.
TEST(PeripheralSystem, AppendedLogLinesReachThePhone) {
    test::ScratchDirectory scratch;
    SystemFileSystem files;
    test::ManualMainQueue main;
    test::ManualClock clock(5000, Date{test::logNoon + 60});
    test::ManualTimers timers;
    test::MemorySettingsStore settings;
    test::MemorySecretStore secrets;
    HostOf host;
    crypto::SystemRandom random;
    // Not owned: the factory below fills it in while MacPeripheral keeps the object. It is null
    // until the factory has run and valid only as long as mac lives.
    test::FakePeripheralManager* fake = nullptr;
    SystemInotifyCalls inotify;
    test::CapturingDiagnostics diagnostics;
    // Declared before mac, which is given its address, so it is destroyed after mac.
    InotifyEventSource events{clock, {inotify, diagnostics}};

    const std::string codex = scratch / "home/.codex/sessions";
    const std::string claude = scratch / "home/.claude/projects";
    // Folders and empty logs exist before the sources start, so that everything written later is
    // an append to a file already there.
    fs::create_directories(codex + "/2026/01/05");
    fs::create_directories(claude + "/-home-ada-proj");
    const std::string codexLog = codex + "/2026/01/05/rollout-1.jsonl";
    const std::string claudeLog = claude + "/-home-ada-proj/session-1.jsonl";
    test::writeAll(codexLog, "");
    test::writeAll(claudeLog, "");

    MacPeripheral mac(MacPeripheral::Services{clock,
                                              main,
                                              timers,
                                              settings,
                                              host,
                                              secrets,
                                              random,
                                              files,
                                              diagnostics,
                                              scratch / "support",
                                              [&](PeripheralManagerDelegate& delegate) {
                                                  auto made =
                                                      std::make_unique<test::FakePeripheralManager>(delegate, main);
                                                  fake = made.get();
                                                  return made;
                                              },
                                              {},
                                              &events});
    test::FixedFolderPicker picker;
    picker.folder = codex;
    // The picker stands in for the folder dialog and returns whatever folder it currently holds,
    // so one picker serves both agents.
    ASSERT_TRUE(mac.chooseDirectoryForTesting(Agent::codex, picker));
    picker.folder = claude;
    ASSERT_TRUE(mac.chooseDirectoryForTesting(Agent::claude, picker));
    mac.reloadSources();
    // The label shows the last part of the path: home/.codex/sessions becomes "sessions".
    EXPECT_EQ(mac.directoryLabel(Agent::codex), "sessions · 只读授权");
    // Health is reported by way of the main queue, so the queue has to run while waiting. Both
    // sources must be ok before the test goes on, and at() throws if either entry is absent.
    ASSERT_TRUE(main.runUntil([&] {
        return mac.sourceHealth().at("x") == SourceHealth::ok && mac.sourceHealth().at("c") == SourceHealth::ok;
    }));

    struct Link final : test::SimulatedPhone::Link {
        // Points at the test's own pointer, so each call uses the manager that is current at that
        // moment.
        test::FakePeripheralManager** fake;
        crypto::Bytes readInfo() override { return (*fake)->read("phone", std::string(RedeBluetooth::infoUUID)).value; }
        void write(std::string_view characteristic, const crypto::Bytes& frame) override {
            // Every write of the phone must be accepted by the stack; a refusal is reported here,
            // at its cause, and not later as a missing session.
            EXPECT_EQ((*fake)->write("phone", std::string(characteristic), frame), ATTResult::success);
        }
    } link;
    link.fake = &fake;
    test::SimulatedPhone phone("Ada's phone", link, random, clock);
    fake->setOnUpdate([&](const test::FakePeripheralManager::Update& update) {
        if (update.central == "phone") phone.receive(update.characteristic, update.value);
    });
    // Draining lets registration and advertising finish before the phone connects.
    fake->setState(PeripheralState::poweredOn);
    main.drain();
    fake->connect("phone");
    // Both subscriptions come before pairing. Pairing replies arrive on one, and the first sync of
    // the new session needs a subscriber on the other.
    fake->subscribe("phone", std::string(RedeBluetooth::taskStreamUUID));
    fake->subscribe("phone", std::string(RedeBluetooth::pairingUUID));
    mac.openPairing(false);
    // The invitation exists only while a window is open, so openPairing has to come first.
    phone.pairByQR(*mac.invitation());
    main.drain();
    ASSERT_TRUE(mac.sessionActive());
    EXPECT_EQ(phone.macName(), "Build Box");

    // Looks for title and status because the task ids are made by the source and are not known
    // here.
    const auto phoneHas = [&](const std::string& title, const std::string& status) {
        for (const auto& [id, t] : phone.store().tasks()) {
            if (t.title == title && t.status == status) return true;
        }
        return false;
    };
    // Ticks keep paced changes moving while the observers deliver.
    const auto waitFor = [&](const std::function<bool()>& done) {
        // Inotify delivers in real time, so each round waits up to 50 ms for it and then moves the
        // manual clock by one tick. A wait that fails gives up after about 200 × 50 ms, or ten
        // seconds.
        for (int i = 0; i < 200 && !done(); ++i) {
            main.runUntil(done, std::chrono::milliseconds(50));
            clock.advance(MacPeripheral::tickInterval);
            timers.fireAll();
            main.drain();
        }
        return done();
    };

    // The last argument appends. Each change is awaited before the next is written; otherwise
    // "running" and "done" could arrive together and the first would never be seen.
    test::writeAll(codexLog, test::codexPrompt("Ship the release"), true);
    ASSERT_TRUE(waitFor([&] { return phoneHas("Ship the release", "running"); }));
    test::writeAll(claudeLog, test::claudePrompt("Review the diff", "u-1", 5), true);
    ASSERT_TRUE(waitFor([&] { return phoneHas("Review the diff", "running"); }));
    // The completion line is given no title, so finding the old title with "done" shows that it
    // was matched to the running task.
    test::writeAll(codexLog, test::codexComplete(10), true);
    ASSERT_TRUE(waitFor([&] { return phoneHas("Ship the release", "done"); }));

    // Two tasks from three appended lines: the completion changed a task and did not add one.
    EXPECT_EQ(phone.store().tasks().size(), 2u);
    EXPECT_EQ(mac.tasks().size(), 2u);
    EXPECT_TRUE(phone.storeErrors().empty());
    EXPECT_EQ(phone.unreadable(), 0);
}

} // namespace
} // namespace rede
