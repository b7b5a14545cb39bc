/*
 * Drives the Mac's peripheral controller through a fixture of fakes: Bluetooth, keychain,
 * settings, files, clock, timers and task sources. Most tests start the controller, or open a full
 * phone session, then change one input and look at the status text, the source counters and what
 * the phone received. Bluetooth and controller work may be queued, so the tests drain the main
 * queue or tick before judging what reached the phone. Failures are injected by setting a fake's
 * failing field, and the tests then check which state stayed as it was.
 */
#include "mac/peripheral/mac_peripheral.hpp"

#include "mac/sources/application_support.hpp"
#include "mac/sources/log_directories.hpp"
#include "peripheral_fixture.hpp"
#include "support/fixed_folder_picker.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace rede {
namespace {

namespace fs = std::filesystem;
using test::PeripheralFixture;
using Property = MacPeripheral::Property;

TEST(MacPeripheralStartUp, DefaultsSourceManagerAndTimer) {
    PeripheralFixture f;
    f.start();
    EXPECT_EQ(f.mac->status(), "正在启动蓝牙…");
    EXPECT_TRUE(f.mac->hideCommandDetails());
    EXPECT_TRUE(f.mac->enabled());
    EXPECT_FALSE(f.mac->sessionActive());
    EXPECT_FALSE(f.mac->logCacheEnabled());
    EXPECT_NO_THROW(f.mac->infoValueForTesting()); // the responder is there
    ASSERT_NE(f.fake, nullptr);
    EXPECT_EQ(f.source->starts, 1);
    EXPECT_EQ(f.mac->sourceHealth(), f.source->healthMap);
    // ASSERT, because the next line dereferences the first timer.
    ASSERT_EQ(f.timers.live(), 1u);
    EXPECT_EQ(f.timers.timers().begin()->second.interval, 0.25);
    // The identity was made and stored on first use; a second start reads it.
    EXPECT_TRUE(f.secrets.items.contains({"ved.iver.uva.pairing.v1", "identity"}));
    const crypto::Bytes info = f.mac->infoValueForTesting();
    f.mac.reset();
    // Destroying the controller must take its timer along, or a later tick would call into a dead
    // object.
    EXPECT_EQ(f.timers.live(), 0u);
    f.start();
    // Equal info after a restart shows that the stored identity was read back and not replaced by
    // a new one.
    EXPECT_EQ(f.mac->infoValueForTesting(), info);
}

TEST(MacPeripheralStartUp, ReadsTheCacheSetting) {
    PeripheralFixture f;
    // Must be set before start, which reads it to build the first source.
    f.settings.values["logCursorCacheEnabled"] = true;
    f.start();
    EXPECT_TRUE(f.mac->logCacheEnabled());
    EXPECT_EQ(f.cacheFlags, std::vector<bool>{true});
}

TEST(MacPeripheralStartUp, KeychainFailureLeavesPairingOffForTheRun) {
    PeripheralFixture f;
    f.secrets.failRead = -25300;
    f.start();
    EXPECT_TRUE(f.mac->status().starts_with("钥匙串不可用："));
    // The keychain's own code has to appear in the text, so the user can tell one failure from
    // another.
    EXPECT_NE(f.mac->status().find("-25300"), std::string::npos);
    EXPECT_THROW(f.mac->infoValueForTesting(), ProtocolError);

    f.mac->openPairing(false);
    EXPECT_FALSE(f.mac->invitation());
    EXPECT_TRUE(f.mac->status().starts_with("钥匙串不可用："));

    // Power-on would normally register the service and advertise. Without an identity it must do
    // neither, and the status changes to one that names the missing identity.
    f.fake->setState(PeripheralState::poweredOn);
    f.main.drain();
    EXPECT_EQ(f.mac->status(), "安全身份不可用 · 请检查钥匙串");
    EXPECT_EQ(f.fake->addServiceCalls(), 0);
    EXPECT_FALSE(f.fake->advertising());
    // Tasks still reach the Mac's own list.
    f.source->set({test::task("codex:00000001", "running", f.clock.now())});
    EXPECT_EQ(f.mac->tasks().size(), 1u);
}

TEST(MacPeripheralIntake, CursorTasksStayOffTheListButTheirHealthArrives) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    const std::size_t messages = phone.messages().size();
    // The health is changed before set, which delivers it together with the tasks; that is why one
    // message is expected below.
    f.source->healthMap["u"] = SourceHealth::error;
    f.source->set({test::task("cursor:00000001", "running", f.clock.now())});
    f.main.drain();
    EXPECT_TRUE(f.mac->tasks().empty());
    EXPECT_EQ(f.mac->sourceHealth().at("u"), SourceHealth::error);
    // The health change alone is news for the phone; no Cursor task goes with it.
    ASSERT_EQ(phone.messages().size(), messages + 1);
    EXPECT_TRUE(phone.store().tasks().empty());
    EXPECT_EQ(phone.store().sources().at("u"), SourceHealth::error);
}

TEST(MacPeripheralSwitches, PushingOffKeepsTheSessionAndOnSendsAResync) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.source->set({test::task("codex:00000001", "running", f.clock.now())});
    // With no updates allowed, the waiting_input change below stays queued, which gives the switch
    // something to drop.
    f.fake->limitUpdates(0);
    f.source->set({test::task("codex:00000001", "waiting_input", f.clock.now())});

    f.mac->setEnabled(false);
    EXPECT_EQ(f.mac->status(), "任务推送已暂停");
    EXPECT_FALSE(f.fake->advertising());
    EXPECT_TRUE(f.mac->sessionActive());

    f.fake->unlimitUpdates();
    // Counted after the limit is lifted, so a leftover delta that goes out later would raise the
    // number. Neither the new task state nor the 20 on the clock and four ticks may send anything
    // while pushing is off.
    const std::size_t sent = f.fake->updates().size();
    f.source->set({test::task("codex:00000001", "done", f.clock.now())});
    f.clock.advance(20);
    f.tick(4);
    EXPECT_EQ(f.fake->updates().size(), sent);

    // Only the resync arrives: the delta queued before the switch was dropped.
    const std::size_t before = phone.messages().size();
    f.mac->setEnabled(true);
    f.main.drain();
    EXPECT_EQ(f.mac->status(), "等待 iPhone 连接");
    EXPECT_TRUE(f.fake->advertising());
    ASSERT_EQ(phone.messages().size(), before + 1);
    EXPECT_EQ(phone.messages().back().why, "resync");
    // The phone was never sent "done" while paused, so it can know it only from the resync's
    // snapshot.
    EXPECT_EQ(phone.store().tasks().begin()->second.status, "done");
}

TEST(MacPeripheralSwitches, CacheSettingRebuildsTheSourcesOnlyOnChange) {
    PeripheralFixture f;
    f.start();
    const std::string cursors = sessionCursorsFolder(f.scratch / "support");
    // A subfolder makes the cache non-empty, so clearing it has to remove a whole tree.
    fs::create_directories(cursors + "/codex");

    // The setting is already off, so nothing is written and the source from start stays the one
    // that was built.
    f.mac->setLogCacheEnabled(false);
    EXPECT_EQ(f.settings.writes, 0);
    EXPECT_EQ(f.sourcesBuilt.size(), 1u);

    f.mac->setLogCacheEnabled(true);
    EXPECT_EQ(f.settings.values.at("logCursorCacheEnabled"), true);
    EXPECT_EQ(f.sourceStops, 1);
    EXPECT_EQ(f.cacheFlags, (std::vector<bool>{false, true}));
    EXPECT_TRUE(fs::exists(cursors));

    f.mac->setLogCacheEnabled(false);
    EXPECT_FALSE(fs::exists(cursors));
    EXPECT_EQ(f.settings.values.at("logCursorCacheEnabled"), false);
    EXPECT_EQ(f.cacheFlags, (std::vector<bool>{false, true, false}));

    // A cache that cannot be removed is reported, and the rebuild goes on.
    fs::create_directories(cursors);
    f.mac->setLogCacheEnabled(true);
    // Makes the removal of the cache folder fail by its name, while the other files go on working.
    f.files.failing = {"SessionCursors"};
    f.mac->setLogCacheEnabled(false);
    EXPECT_EQ(f.mac->status(), "游标缓存未能清除 · 请检查 Application Support 中 Rede 的目录权限");
    // One source from start and one for each of the four real changes: on, off, on, off.
    EXPECT_EQ(f.sourcesBuilt.size(), 5u);
}

TEST(MacPeripheralSwitches, RebuildEmptiesTasksUntilTheNewSourceDelivers) {
    PeripheralFixture f;
    f.start();
    // Delivered before the observer is added, so this change is not in seen.
    f.source->set({test::task("codex:00000001", "running", f.clock.now())});
    std::vector<std::size_t> seen;
    auto observation = f.mac->addObserver([&](Property property) {
        // Reads the list inside the callback, which shows that the new value is already in place
        // when observers are told.
        if (property == Property::tasks) seen.push_back(f.mac->tasks().size());
    });
    f.mac->setLogCacheEnabled(true);
    // Emptied by the rebuild, then filled by the new source's first delivery.
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
}

TEST(MacPeripheralSwitches, ShowingCommandDetailsSendsTheRealPrompt) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.feed({test::task("codex:00000001", "waiting_input", f.clock.now())});
    ASSERT_EQ(phone.store().tasks().size(), 1u);
    // While details are hidden the phone gets a general text in place of the prompt, but the kind
    // of request still goes through.
    EXPECT_EQ(phone.store().tasks().begin()->second.waiting->prompt, "请在 Mac 上查看请求");
    EXPECT_EQ(phone.store().tasks().begin()->second.waiting->kind, Waiting::Kind::permission);

    f.mac->setHideCommandDetails(false);
    f.main.drain();
    // The switch alone causes this delta; the source has delivered nothing new.
    EXPECT_EQ(phone.messages().back().t, "dlt");
    EXPECT_EQ(phone.store().tasks().begin()->second.waiting->prompt, "rm -rf build?");
}

TEST(MacPeripheralDirectories, LabelPrefersTheErrorThenTheGrant) {
    PeripheralFixture f;
    f.start();
    const std::string logs = f.scratch / "home/.codex/sessions";
    fs::create_directories(logs);
    EXPECT_EQ(f.mac->directoryLabel(Agent::codex), "未选择日志目录");

    test::FixedFolderPicker picker(logs);
    EXPECT_TRUE(f.mac->chooseDirectoryForTesting(Agent::codex, picker));
    // Choosing a directory stops the running source, so it does not go on reading under the old
    // grant.
    EXPECT_EQ(f.source->stops, 1);
    EXPECT_EQ(f.mac->directoryLabel(Agent::codex), "sessions · 只读授权");

    // A grant that cannot be restored at start-up.
    fs::remove_all(logs);
    // The second start tries to restore the grant while its folder is gone. The error belongs to
    // that agent alone, and the other still reads as not chosen.
    f.start();
    EXPECT_EQ(f.mac->directoryLabel(Agent::codex), "授权无法恢复 · 请重新选择目录");
    EXPECT_EQ(f.mac->directoryLabel(Agent::claude), "未选择日志目录");
}

TEST(MacPeripheralDirectories, RemovalRebuildsOrReportsAndChangesNothing) {
    PeripheralFixture f;
    f.start();
    const std::string logs = f.scratch / "sessions";
    fs::create_directories(logs);
    test::FixedFolderPicker picker(logs);
    ASSERT_TRUE(f.mac->chooseDirectoryForTesting(Agent::codex, picker));
    // chooseDirectoryForTesting does not rebuild by itself, so the test does it before delivering
    // tasks.
    f.mac->reloadSources();
    f.source->set({test::task("codex:00000001", "running", f.clock.now())});
    ASSERT_EQ(f.mac->tasks().size(), 1u);

    // The grant's file cannot be deleted, so the removal must stop there: label and tasks stay as
    // they were.
    f.files.failing = {"codex.bookmark"};
    f.mac->removeDirectory(Agent::codex);
    EXPECT_EQ(f.mac->status(), "无法移除目录授权");
    EXPECT_EQ(f.mac->directoryLabel(Agent::codex), "sessions · 只读授权");
    EXPECT_EQ(f.mac->tasks().size(), 1u);
    const std::size_t built = f.sourcesBuilt.size();

    f.files.failing.clear();
    // A rebuilt source delivers what current holds. Emptied here, it leaves the list empty after
    // the rebuild, where it would otherwise fill up again at once.
    f.source->current.clear();
    // Earlier steps have stopped sources already, so the removal is measured against this count.
    const int stops = f.sourceStops;
    f.mac->removeDirectory(Agent::codex);
    EXPECT_EQ(f.sourceStops, stops + 1);

    EXPECT_EQ(f.sourcesBuilt.size(), built + 1);
    EXPECT_TRUE(f.mac->tasks().empty());
    EXPECT_EQ(f.mac->directoryLabel(Agent::codex), "未选择日志目录");
}

TEST(MacPeripheralDirectories, ChoosingInstallsClearsTheCacheAndRebuildsOrReports) {
    struct CancellingPicker final : DirectoryPicker {
        std::optional<std::string> pick(const DirectoryPickerRequest&) override { return std::nullopt; }
    };
    struct Case {
        const char* name;
        const char* folder; // none: the user cancels
        std::vector<std::string> failing;
        bool rebuilt;
        std::string status; // empty: the text from before the choice
    };
    // Only "sessions" is created below, so "missing" names a folder that does not exist and the
    // grant fails. In the last row the grant succeeds and just the clearing of the cache fails,
    // which must not prevent the rebuild.
    const Case cases[] = {
        {"cancelled", nullptr, {}, false, ""},
        {"not granted", "missing", {}, false, "日志目录授权失败 · 请重新选择"},
        {"installed", "sessions", {}, true, ""},
        {"cache kept",
         "sessions",
         {"SessionCursors"},
         true,
         "游标缓存未能清除 · 请检查 Application Support 中 Rede 的目录权限"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeripheralFixture f;
        f.start();
        fs::create_directories(f.scratch / "sessions");
        const std::string cursors = sessionCursorsFolder(f.scratch / "support");
        fs::create_directories(cursors + "/codex");
        f.source->set({test::task("codex:00000001", "running", f.clock.now())});
        f.source->current.clear(); // a rebuilt source has nothing yet
        const std::string before = f.mac->status();
        ASSERT_FALSE(before.empty());

        f.files.failing = c.failing;
        test::FixedFolderPicker fixed(c.folder ? f.scratch / c.folder : "");
        CancellingPicker cancelling;
        // The cast gives both branches the type DirectoryPicker&; two unrelated picker classes
        // have no common type for the conditional. When the user cancels, the fixed picker goes
        // unused.
        f.mac->selectDirectory(Agent::codex, c.folder ? static_cast<DirectoryPicker&>(fixed) : cancelling);
        EXPECT_EQ(f.mac->status(), c.status.empty() ? before : c.status);
        EXPECT_EQ(f.sourcesBuilt.size(), c.rebuilt ? 2u : 1u);
        EXPECT_EQ(f.mac->tasks().empty(), c.rebuilt);
        // The cache goes only if the sources were rebuilt and its removal worked. "installed" is
        // the one row where both hold.
        EXPECT_EQ(fs::exists(cursors), !c.rebuilt || !c.failing.empty());
        EXPECT_EQ(f.mac->directoryLabel(Agent::codex), c.rebuilt ? "sessions · 只读授权" : "未选择日志目录");
    }
}

TEST(MacPeripheralObservers, TellWhichPropertyChangedUntilCancelled) {
    PeripheralFixture f;
    f.start();
    std::vector<Property> seen;
    auto observation = f.mac->addObserver([&](Property property) { seen.push_back(property); });
    f.mac->setHideCommandDetails(false);
    // Setting the same value again must tell observers nothing, so hideCommandDetails appears once
    // below.
    f.mac->setHideCommandDetails(false);
    f.mac->setEnabled(false);
    f.mac->openPairing(false);
    // setEnabled gives enabled then status, and openPairing gives invitation then status. The
    // order is part of the check.
    EXPECT_EQ(seen, (std::vector<Property>{Property::hideCommandDetails, Property::enabled, Property::status,
                                           Property::invitation, Property::status}));
    observation.cancel();
    f.mac->setEnabled(true);
    EXPECT_EQ(seen.size(), 5u);
    // A registration may outlive the controller.
    auto late = f.mac->addObserver([](Property) {});
    // late is destroyed at the end of the scope, after the controller, and must not reach back
    // into it.
    f.mac.reset();
}

TEST(MacPeripheralSession, EveryEndRestartsNumbering) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.feed({test::task("codex:00000001", "running", f.clock.now())});
    // Numbering has to be past 1 first, or the restart below could not be told from no restart.
    ASSERT_GT(phone.messages().back().seq, 1u);
    // The phone starts over with a new session handshake.
    phone.dropSession();
    phone.openSession();
    f.main.drain();
    ASSERT_TRUE(f.mac->sessionActive());
    EXPECT_EQ(phone.messages().back().seq, 1u);
    EXPECT_EQ(phone.messages().back().why, "hello");
    // The hello snapshot was the session's first frame message.
    ASSERT_FALSE(f.fake->frames("A", test::streamUUID).empty());
    // The frames have a number of their own in the first byte, and it too must be back at 0 for
    // the new session.
    EXPECT_EQ(f.fake->frames("A", test::streamUUID).back()[0], 0);
    EXPECT_TRUE(phone.storeErrors().empty());
}

} // namespace
} // namespace rede
