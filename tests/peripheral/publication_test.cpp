/*
 * Checks what the Mac's task publisher sends to a phone: deltas that hold only changed fields,
 * snapshots where deltas cannot go on, and the frames that carry both. Most tests feed tasks to
 * the Mac through a PeripheralFixture, let a simulated phone decode what arrives, then compare the
 * phone's messages and the task store it rebuilt from them. Feeding can send at once, while paced
 * changes go out only on a later tick, so tests note the message count before a step and count on
 * from there. One test wires the publisher by hand, because it has to set the session's sequence
 * number itself.
 */
#include "kit/link/chacha_session_cipher.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/task_codec.hpp"
#include "mac/peripheral/task_publisher.hpp"
#include "peripheral_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;

// Reduces an entry to its field names, so a test can pin down exactly which fields were sent
// without spelling out their values.
std::set<std::string> keysOf(const JSONValue::Object& entry) {
    std::set<std::string> keys;
    for (const auto& [key, value] : entry) keys.insert(key);
    return keys;
}

TEST(PublicationDelta, DeltaHelpers) {
    const JSONValue::Object last{{"s", "r"}, {"tu", 5}, {"e", JSONValue::Object{{"m", "x"}}}};
    const JSONValue::Object now{{"s", "r"}, {"tu", 6}, {"w", JSONValue::Object{}}};
    // "tu" changed and "w" is new, so both are reported. "e" exists only in the older entry and is
    // not: this helper sees no vanished keys, and a delta has to add those as nulls separately.
    EXPECT_EQ(TaskPublisher::changedFields(now, last), (JSONValue::Object{{"tu", 6}, {"w", JSONValue::Object{}}}));
    EXPECT_FALSE(TaskPublisher::fieldDiffers("s", "r", last));
    // A value of another type counts as different, here the number 1 against the string "r".
    EXPECT_TRUE(TaskPublisher::fieldDiffers("s", 1, last));

    const RedeTask t = task("claude:0000abcd", "running", Date{0});
    struct Case {
        JSONValue::Object entry;
        bool matches;
    };
    // A match needs both parts of the full ID: "i" equal to the text after the colon and "a" equal
    // to the agent's letter, "c" for claude and "x" for codex. A missing key, or a number where a
    // string belongs, means no match and not an exception.
    const Case cases[] = {
        {{{"i", "0000abcd"}, {"a", "c"}}, true},  {{{"i", "0000abcd"}, {"a", "x"}}, false},
        {{{"i", "0000abce"}, {"a", "c"}}, false}, {{{"i", "0000abcd"}}, false},
        {{{"i", 1}, {"a", "c"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(TaskPublisher::entryMatches(c.entry, t), c.matches);
}

TEST(PublicationDelta, QuietKeysWaitForAMeaningfulChange) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    RedeTask t = task("codex:00000001", "running", f.clock.now());
    f.feed({t});
    const std::size_t sent = phone.messages().size();

    // Only "tu" and "el" change: nothing goes out, however long we wait.
    t.updatedAt.sinceReference += 3;
    t.elapsedS += 3;
    f.feed({t});
    // Eight ticks are two seconds at a quarter of a second each, longer than the one-second pacing
    // of ordinary changes, so a merely delayed delta would show up here.
    f.tick(8);
    EXPECT_EQ(phone.messages().size(), sent);

    // A status change carries them along, at once.
    t.status = "waiting_input";
    t.waiting = Waiting{Waiting::Kind::question, "Ok?"};
    f.feed({t});
    ASSERT_EQ(phone.messages().size(), sent + 1);
    const Message& delta = phone.messages().back();
    ASSERT_EQ(delta.up->size(), 1u);
    // "a" and "i" name the task, "s" and "w" are the change itself, and "el" and "tu" ride along.
    // Any unchanged field, such as the title, must be absent.
    EXPECT_EQ(keysOf(delta.up->front()), (std::set<std::string>{"a", "el", "i", "s", "tu", "w"}));
    EXPECT_EQ(phone.store().tasks().at("codex:00000001").updatedAt, t.updatedAt);
}

TEST(PublicationDelta, AVanishedKeyIsSentAsNullAtOnce) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    RedeTask t = task("codex:00000001", "running", f.clock.now());
    t.error = TaskFailure{"Tool failed", "E1"};
    f.feed({t});
    // Only the error goes away. The times stay as they were, so the delta below has no other field
    // to carry.
    t.error.reset();
    f.feed({t});
    const Message& delta = phone.messages().back();
    ASSERT_EQ(delta.t, "dlt");
    ASSERT_EQ(delta.up->size(), 1u);
    // An absent key tells the phone that nothing changed, so a removed field has to be sent as an
    // explicit null. Without it the phone would go on showing the old error.
    EXPECT_EQ(delta.up->front(), (JSONValue::Object{{"e", nullptr}, {"i", "00000001"}, {"a", "x"}}));
    EXPECT_FALSE(phone.store().tasks().at("codex:00000001").error);
}

TEST(PublicationDelta, PacedChangesWaitForTheSchedule) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    RedeTask t = task("codex:00000001", "running", f.clock.now());
    f.feed({t});
    const std::size_t sent = phone.messages().size();

    // Moves the clock past the one-second gap without running a tick. The title still stays back
    // after the feed, so it is the tick that releases it and not the elapsed time alone.
    f.clock.advance(2);
    t.title = "A new title";
    f.feed({t});
    EXPECT_EQ(phone.messages().size(), sent); // coalescing
    f.tick();
    ASSERT_EQ(phone.messages().size(), sent + 1);
    EXPECT_EQ(phone.store().tasks().at(t.id).title, "A new title");

    t.title = "Again";
    f.feed({t});
    // Two ticks are half a second since the last delta, too early. The three that follow bring it
    // to 1.25 seconds, which is enough.
    f.tick(2);
    EXPECT_EQ(phone.messages().size(), sent + 1); // once a second at most
    f.tick(3);
    EXPECT_EQ(phone.messages().size(), sent + 2);
    EXPECT_EQ(phone.store().tasks().at(t.id).title, "Again");
}

TEST(PublicationDelta, ANewTaskTakesEveryWaitingChangeAlong) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    RedeTask a = task("codex:00000001", "running", f.clock.now());
    f.feed({a});
    a.title = "Paced title";
    f.feed({a});
    // Counted after the title change was fed, so the single message expected below must carry both
    // that waiting title and the new task.
    const std::size_t sent = phone.messages().size();
    RedeTask b = task("claude:00000002", "running", f.clock.now(), 5);
    f.feed({a, b});
    ASSERT_EQ(phone.messages().size(), sent + 1);
    const Message& delta = phone.messages().back();
    ASSERT_EQ(delta.up->size(), 2u);
    // The title travels as "n". The known task sends just this field with its identifying pair,
    // while the new one has no earlier entry to compare with and goes out complete.
    EXPECT_EQ(keysOf(delta.up->at(0)), (std::set<std::string>{"a", "i", "n"}));
    EXPECT_EQ(delta.up->at(1), TaskCodec::compact(b)); // whole dictionary
}

TEST(PublicationDelta, LeavingTasksAreRemovedByFullID) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.feed({task("codex:00000001", "running", f.clock.now()), task("claude:00000002", "running", f.clock.now())});
    f.feed({task("codex:00000001", "running", f.clock.now())});
    const Message& delta = phone.messages().back();
    EXPECT_TRUE(delta.up->empty());
    // Removal uses the full ID because the part after the colon need not be unique: tasks of two
    // agents can share it.
    EXPECT_EQ(delta.rm, (std::vector<std::string>{"claude:00000002"}));
    EXPECT_EQ(phone.store().tasks().size(), 1u);
    // Forgotten once sent: when it comes back the phone gets it whole.
    const RedeTask back = task("claude:00000002", "running", f.clock.now());
    f.feed({task("codex:00000001", "running", f.clock.now()), back});
    ASSERT_EQ(phone.messages().back().up->size(), 1u);
    EXPECT_EQ(phone.messages().back().up->at(0), TaskCodec::compact(back));
}

TEST(PublicationDelta, CountsAloneSendADeltaWithoutTasks) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    std::vector<RedeTask> tasks;
    for (int i = 0; i < 30; ++i) {
        char id[32];
        // Gives the IDs codex:00000001 to codex:0000001e, one for each of the thirty places a
        // phone has room for.
        std::snprintf(id, sizeof id, "codex:%08x", i + 1);
        tasks.push_back(task(id, "running", f.clock.now(), 1 + i));
    }
    tasks.push_back(task("claude:000000ff", "done", f.clock.now(), 100));
    f.feed(tasks);
    ASSERT_EQ(phone.store().tasks().size(), 30u);

    // The finished task outside the thirty changes only the tally.
    tasks.back().status = "cancelled";
    f.feed(tasks);
    Message delta = phone.messages().back();
    EXPECT_TRUE(delta.up->empty());
    // The list of removals and "more" are left out when they have nothing new to say, unlike "up",
    // which is present even when empty.
    EXPECT_FALSE(delta.rm);
    // The second number counts running tasks and the last one cancelled tasks, so the cancelled
    // task is tallied although the phone never received it.
    EXPECT_EQ(delta.tally, (std::vector<std::int64_t>{0, 30, 0, 0, 1}));
    EXPECT_FALSE(delta.more);

    // A running task beyond the thirty changes "more" (and the tally).
    tasks.push_back(task("claude:000000fe", "running", f.clock.now(), 200));
    f.feed(tasks);
    delta = phone.messages().back();
    EXPECT_TRUE(delta.up->empty());
    // There are now 32 tasks and the phone holds 30, yet "more" is 1: the running task is counted
    // and the cancelled one is not.
    EXPECT_EQ(delta.more, 1);
    EXPECT_EQ(delta.tally, (std::vector<std::int64_t>{0, 31, 0, 0, 1}));
    EXPECT_EQ(phone.store().more(), 1);
    EXPECT_TRUE(phone.storeErrors().empty());
}

// The idle tick skips a publication that found nothing, but a health change
// the source reports without delivering tasks must still go out at once.
TEST(PublicationDelta, HealthAloneGoesOutOnTheNextTick) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.feed({task("codex:00000001", "running", f.clock.now())});
    f.tick(4); // idle: nothing left to send
    const std::size_t sent = phone.messages().size();

    // Changed directly on the source with no feed afterwards, so only the next tick can notice it.
    f.source->healthMap["x"] = SourceHealth::error;
    f.tick();
    ASSERT_EQ(phone.messages().size(), sent + 1);
    const Message& delta = phone.messages().back();
    EXPECT_EQ(delta.t, "dlt");
    EXPECT_TRUE(delta.up->empty());
    // The health map is sent whole, not as a difference. The counts did not change and stay out of
    // the message.
    EXPECT_EQ(delta.src, f.source->healthMap);
    EXPECT_FALSE(delta.more);
    EXPECT_FALSE(delta.tally);
    EXPECT_EQ(phone.store().sources().at("x"), SourceHealth::error);

    f.tick(4);
    EXPECT_EQ(phone.messages().size(), sent + 1); // said once
}

TEST(PublicationSnapshot, AnOverfullQueueBecomesAResyncKeepingPairingFrames) {
    PeripheralFixture f;
    auto& phone = f.startConnected("A");
    // A small notification length splits each message into more frames, which fills the queue
    // sooner.
    phone.helloMTU = 24;
    f.pairByQR(phone);
    ASSERT_TRUE(f.mac->sessionActive());

    // From here on the stack accepts nothing, so every frame stays in the Mac's own queue until
    // releaseHeld().
    f.fake->limitUpdates(0);
    // A second phone starts a comparison: its sas2 waits in the same queue.
    f.mac->openPairing(true);
    auto& other = f.connect("B");
    other.startComparison();

    // Far more frames than the queue may hold pile up behind it.
    RedeTask t = task("codex:00000001", "running", f.clock.now());
    for (int i = 0; i < 200; ++i) {
        // Each round flips the status, which is sent at once and not paced, so all 200 rounds add
        // frames. The last round, i = 199, leaves the task running with no prompt.
        t.status = i % 2 ? "running" : "waiting_input";
        t.waiting = i % 2 ? std::nullopt : std::optional(Waiting{Waiting::Kind::question, "?"});
        f.source->set({t});
    }
    // The title is the only difference from round 199, so this change is paced and reaches the
    // phone only with the ticks further down.
    t.title = "one more";
    f.source->set({t});
    // The old task-stream frames were dropped for a resync; the pairing frames lead, in order.
    const auto held = f.releaseHeld();
    const auto firstStream =
        std::ranges::find(held, test::streamUUID, &test::FakePeripheralManager::Update::characteristic);
    // Guards the two loops below: were there no pairing frame in front, the first loop would pass
    // without checking anything.
    ASSERT_NE(firstStream, held.begin());
    for (auto frame = held.begin(); frame != firstStream; ++frame) EXPECT_EQ(frame->central, "B");
    for (auto frame = firstStream; frame != held.end(); ++frame) EXPECT_EQ(frame->characteristic, test::streamUUID);
    EXPECT_LE(static_cast<std::size_t>(held.end() - firstStream), 2 * (TaskPublisher::queueLimit + 1));
    f.main.drain();
    EXPECT_TRUE(std::ranges::any_of(phone.messages(), [](const Message& m) { return m.why == "resync"; }));
    f.tick(8); // the title change is paced
    // The phone missed many deltas, but the resync snapshot replaced its state, so its store has
    // nothing to complain about.
    EXPECT_TRUE(phone.storeErrors().empty());
    EXPECT_EQ(phone.store().tasks().at(t.id).title, "one more");
    EXPECT_TRUE(other.comparisonCode()); // its sas2 arrived after all
}

TEST(PublicationSnapshot, TheLastSequenceNumberWrapsWithASnapshot) {
    // The publisher on its own, in a session whose numbers ran out.
    struct NoDelegate final : PeripheralManagerDelegate {
        void peripheralManagerDidUpdateState(PeripheralState) override {}
        void peripheralManagerDidAddService(const std::optional<std::string>&) override {}
        void peripheralManagerDidStartAdvertising(const std::optional<std::string>&) override {}
        void peripheralManagerDidSubscribe(const Central&, const std::string&) override {}
        void peripheralManagerDidUnsubscribe(const Central&, const std::string&) override {}
        void peripheralManagerDidReceiveRead(const ReadRequest&) override {}
        void peripheralManagerDidReceiveWrites(const std::vector<WriteRequest>&) override {}
        void peripheralManagerIsReadyToUpdateSubscribers() override {}
    } delegate;
    test::ManualMainQueue main;
    test::FakePeripheralManager stack(delegate, main);
    stack.connect("A");
    test::ManualClock clock;
    test::FixedHostName host;
    ObservedProperties properties;
    PhoneSession session(properties);
    FrameQueue queue;
    queue.setManager(stack);
    test::CapturingDiagnostics diagnostics;
    TaskPublisher publisher({properties, session, queue, clock, host, diagnostics, [] { return SourceHealthMap{}; }});
    const crypto::SecretKey toPhone(crypto::Key32{1}), toMac(crypto::Key32{2});
    // Each side gets the key for its outgoing direction first, which is why the phone's cipher
    // below takes the same two keys in swapped order. With equal order neither could open what the
    // other sealed.
    session.start(Central{"A", 182}, std::nullopt, std::make_unique<ChaChaSessionCipher>(toPhone, toMac, LinkSide::mac),
                  0);
    session.subscribe("A");
    session.activate(182);
    // 4294967295 is the last number that fits, so the next message cannot simply count on.
    session.sequence() = SequenceNumber(std::numeric_limits<std::uint32_t>::max());
    properties.setTasks({task("codex:00000001", "waiting_input", clock.now())});
    publisher.publishChanges();

    ChaChaSessionCipher phone(toMac, toPhone, LinkSide::phone);
    Reassembler joiner(1 << 20);
    std::optional<Packet> packet;
    // The joiner yields a packet once the last frame is in, and each pass overwrites the result,
    // so after the loop it holds what the final frame completed.
    for (const crypto::Bytes& frame : stack.frames("A", test::streamUUID)) packet = joiner.accept(frame, 0);
    ASSERT_TRUE(packet);
    PayloadPipeline pipeline;
    pipeline.cipher = &phone;
    const crypto::Bytes bytes = pipeline.open(packet->data, packet->flags);
    const Message snapshot =
        MessageCodec::decodeMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(snapshot.t, "snap");
    EXPECT_EQ(snapshot.why, "wrap");
    // Numbering restarts at 1, not 0, and the snapshot itself uses that number. A snapshot needs
    // no predecessor, so the phone can accept the jump back.
    EXPECT_EQ(snapshot.seq, 1u);
    ASSERT_EQ(snapshot.tasks->size(), 1u);
    EXPECT_EQ(session.sequence().last(), 1u);
}

TEST(PublicationSend, NothingWithoutASubscriptionButErrorsGoBeforeTheHello) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    // Subscribed to pairing only: the hello snapshot cannot go out.
    auto& phone = f.connect("A");
    // The pairing subscription stays, so the handshake can finish while the task stream has no
    // listener.
    f.fake->unsubscribe("A", test::streamUUID);
    f.pairByQR(phone);
    ASSERT_TRUE(phone.hasSession());
    EXPECT_EQ(f.mac->status(), "同步失败：encryptionRequired");
    // The failed snapshot still used its number.
    f.fake->subscribe("A", test::streamUUID);
    phone.sendResync();
    f.main.drain();
    ASSERT_FALSE(phone.messages().empty());
    EXPECT_EQ(phone.messages().back().seq, 2u);

    // Subscribed, before any hello: an error message still goes out.
    PeripheralFixture g;
    auto& second = g.startConnected("B");
    // Leaves a finished handshake with no hello, which is a session that exists but is not active.
    second.helloAfterHandshake = false;
    g.pairByQR(second);
    ASSERT_FALSE(g.mac->sessionActive());
    second.sendHello(182, {2});
    g.main.drain();
    ASSERT_EQ(second.messages().size(), 1u);
    EXPECT_EQ(second.messages()[0].code, "VERSION_UNSUPPORTED");
    EXPECT_EQ(second.messages()[0].msg, "请更新 Rede");
    // Errors draw from the same sequence as snapshots and deltas, so the first message of this
    // session is number 1.
    EXPECT_EQ(second.messages()[0].seq, 1u);
}

TEST(PublicationSend, ARefusedFrameWaitsForTheReadyCallback) {
    PeripheralFixture f;
    auto& phone = f.startConnected("A");
    phone.helloMTU = 40;
    f.pairByQR(phone);
    const std::size_t sent = f.fake->updates().size();

    f.fake->limitUpdates(2);
    f.mac->publishSnapshotForTesting("resync");
    EXPECT_EQ(f.fake->updates().size(), sent + 2);
    // Byte 1 of a frame is its index, so the second accepted frame shows 1.
    EXPECT_EQ(f.fake->updates().back().value[1], 1); // frame index 1 went; 2 onwards wait
    EXPECT_TRUE(f.fake->refusedSinceRelease());

    f.fake->release(1);
    EXPECT_EQ(f.fake->updates().size(), sent + 3);
    f.fake->release(100);
    EXPECT_GT(f.fake->updates().size(), sent + 3);
    // An index equal to the distance from the start shows that the refused frame was kept and
    // retried: it was neither skipped nor sent twice.
    for (std::size_t i = sent; i < f.fake->updates().size(); ++i)
        EXPECT_EQ(f.fake->updates()[i].value[1], i - sent); // in order
    f.main.drain();
    EXPECT_EQ(phone.messages().back().why, "resync");
}

TEST(PublicationSend, HiddenPromptsKeepTheirKind) {
    PeripheralFixture f;
    f.start();
    RedeTask t = task("codex:00000001", "waiting_input", f.clock.now());
    f.feed({t, task("codex:00000002", "running", f.clock.now())});
    const std::vector<RedeTask> out = f.mac->outgoingTasksForTesting();
    ASSERT_EQ(out.size(), 2u);
    // Details are hidden without any setting being changed. Only the text is replaced, and the
    // kind stays so the phone can still tell what sort of answer is wanted.
    EXPECT_EQ(out[0].waiting, (Waiting{Waiting::Kind::permission, "请在 Mac 上查看请求"}));
    EXPECT_FALSE(out[1].waiting);
    f.mac->setHideCommandDetails(false);
    EXPECT_EQ(f.mac->outgoingTasksForTesting()[0].waiting, t.waiting);
}

TEST(PublicationSend, AnInvalidTaskStopsThePublication) {
    PeripheralFixture f;
    auto& phone = f.activeSession();
    f.feed({task("codex:00000001", "running", f.clock.now())});
    const std::size_t sent = phone.messages().size();
    RedeTask broken = task("codex:00000002", "running", f.clock.now());
    // Beyond the range a progress value may have, which makes the whole task invalid.
    broken.progress = 2.0;
    // The first task carries a valid change, and it is held back too: one bad task stops the
    // entire message.
    f.feed({task("codex:00000001", "done", f.clock.now()), broken});
    EXPECT_EQ(f.mac->status(), "推送失败：invalidTask");
    EXPECT_EQ(phone.messages().size(), sent);
    // Nothing counts as sent: the next good publication still carries the change.
    f.feed({task("codex:00000001", "done", f.clock.now())});
    ASSERT_EQ(phone.messages().size(), sent + 1);
    EXPECT_EQ(phone.store().tasks().at("codex:00000001").status, "done");
}

} // namespace
} // namespace rede
