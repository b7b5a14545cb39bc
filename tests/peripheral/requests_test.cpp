/*
 * Checks how the Mac answers what phones read and write: the info value, pairing messages and
 * sealed control messages. The first group writes raw frames or uses simulated phones against a
 * whole Mac and looks at the replies. ControlRequests starts each test with a paired phone whose
 * hello has not been sent, so a test decides when the session becomes active. The last group runs
 * PhoneRequests alone with logging callbacks, which shows what a write raises and in which order.
 * Throughout, the write is answered first, then its frames are joined, and only a complete message
 * is acted on.
 */
#include "kit/link/chunker.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/model/message_codec.hpp"
#include "mac/peripheral/phone_requests.hpp"
#include "peripheral_fixture.hpp"
#include "support/logging_peripheral_manager.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;
using Kind = PairingMessage::Kind;

// One frame carrying a whole message.
crypto::Bytes frame(const crypto::Bytes& payload, std::uint8_t flags = 0, std::uint8_t id = 0) {
    // Only the first frame of the split is kept, so a payload must fit in a single frame of 512
    // bytes. Successive messages from one phone are given different IDs, which keeps their frames
    // apart.
    return Chunker::split(payload, FrameFlags{flags}, id, 512).front();
}

// The single-frame pairing messages the Mac indicated to a central.
std::vector<PairingMessage> pairingReplies(const test::FakePeripheralManager& fake, const std::string& central) {
    std::vector<PairingMessage> out;
    for (const crypto::Bytes& f : fake.frames(central, test::pairingUUID)) {
        // Byte 2 is the number of frames in the message. Part of a longer message could not be
        // decoded by itself, so those are passed over and callers see only short replies such as
        // failures and sas2.
        if (f[2] != 1) continue;
        // The message starts after the four header bytes: ID, index, frame count and flags.
        out.push_back(PairingMessage::decode(crypto::ByteView(f).subspan(4)));
    }
    return out;
}

PairingMessage failure(PairingFailure::Code code) { return PairingMessage(PairingFailure(code)); }

TEST(Requests, ReadsOfTheInfoValue) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.fake->connect("A");
    struct Case {
        std::string characteristic;
        std::size_t offset;
        ATTResult result;
        std::size_t length;
    };
    // The value is 13 bytes long, so reading from offset 5 returns the remaining 8. Offset 13 is
    // exactly the end and succeeds with nothing, which lets a long read finish, while 14 lies
    // beyond it and is an error.
    const Case cases[] = {
        {test::infoUUID, 0, ATTResult::success, 13},           {test::infoUUID, 5, ATTResult::success, 8},
        {test::infoUUID, 13, ATTResult::success, 0},           {test::infoUUID, 14, ATTResult::invalidOffset, 0},
        {test::streamUUID, 0, ATTResult::readNotPermitted, 0}, {test::pairingUUID, 0, ATTResult::readNotPermitted, 0},
    };
    for (const Case& c : cases) {
        const auto read = f.fake->read("A", c.characteristic, c.offset);
        EXPECT_EQ(read.result, c.result) << c.characteristic << " at " << c.offset;
        EXPECT_EQ(read.value.size(), c.length) << c.characteristic << " at " << c.offset;
    }
    const PeerInfo info(f.fake->read("A", test::infoUUID).value);
    EXPECT_EQ(info.capabilities(), 0x0019);
    f.mac->openPairing(false);
    // The info was read before the pairing window opened, yet its key ID matches the key in the
    // invitation. A phone can therefore recognise the Mac from a scanned code.
    EXPECT_EQ(info.keyID(), PeerInfo::keyIDFor(PairingInvitation::fromURL(*f.mac->invitation()).macKey));

    PeripheralFixture without;
    // When the secrets cannot be read there is no info value to offer, and the read is refused
    // instead of returning an empty success.
    without.secrets.failRead = 1;
    without.start();
    without.fake->connect("A");
    EXPECT_EQ(without.fake->read("A", test::infoUUID).result, ATTResult::readNotPermitted);
}

TEST(Requests, WritesAreAnsweredBeforeTheirContentIsLookedAt) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.fake->connect("A", 182);
    // Ten zero bytes are no valid message, yet the rows below expect success wherever the
    // characteristic, offset and length are in order. Bad content is reported later, in a message
    // of its own.
    const crypto::Bytes small(10, 0);
    struct Case {
        std::string characteristic;
        std::optional<crypto::Bytes> value;
        std::size_t offset;
        ATTResult result;
    };
    // The central was connected with a maximum of 182 bytes, so 182 is still accepted and 200 is
    // not. A write without any value is treated as a length error too.
    const Case cases[] = {
        {test::infoUUID, small, 0, ATTResult::writeNotPermitted},
        {test::streamUUID, small, 0, ATTResult::writeNotPermitted},
        {test::pairingUUID, small, 1, ATTResult::invalidOffset},
        {test::controlUUID, small, 3, ATTResult::invalidOffset},
        {test::pairingUUID, std::nullopt, 0, ATTResult::invalidAttributeValueLength},
        {test::controlUUID, crypto::Bytes(200, 0), 0, ATTResult::invalidAttributeValueLength},
        {test::pairingUUID, crypto::Bytes(182, 0), 0, ATTResult::success},
        {test::controlUUID, small, 0, ATTResult::success},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.fake->write("A", c.characteristic, c.value, c.offset), c.result) << c.characteristic;
    }
    // A batch is answered request by request, in order.
    const auto results =
        f.fake->writeBatch({{"A", test::infoUUID, small, 0},
                            {"A", test::pairingUUID, frame(failure(PairingFailure::closed).encoded()), 0},
                            {"A", test::pairingUUID, small, 2}});
    EXPECT_EQ(results,
              (std::vector<ATTResult>{ATTResult::writeNotPermitted, ATTResult::success, ATTResult::invalidOffset}));
}

TEST(Requests, PairingWritesThatFailGetMalformed) {
    PeripheralFixture f;
    f.start();
    f.powerOn();
    f.fake->connect("A");
    f.fake->subscribe("A", test::pairingUUID);
    // A well-formed opening message. Each write below spoils one thing about it or its framing, so
    // the reply can be put down to that one thing.
    const crypto::Bytes sas1 = PairingMessage(Kind::sas1, crypto::Bytes(32, 9)).encoded();
    // Flags 0x02: pairing messages are never sealed.
    f.fake->write("A", test::pairingUUID, frame(sas1, 0x02));
    // An unknown version byte.
    crypto::Bytes wrongVersion = sas1;
    // The first byte of an encoded pairing message is its version. It gets its own failure code,
    // so the phone can tell a version mismatch from garbage.
    wrongVersion[0] = 9;
    f.fake->write("A", test::pairingUUID, frame(wrongVersion, 0, 1));
    // A frame that claims more frames and then a gap.
    f.fake->write("A", test::pairingUUID, crypto::Bytes{2, 1, 3, 0, 7});
    EXPECT_EQ(pairingReplies(*f.fake, "A"),
              (std::vector<PairingMessage>{failure(PairingFailure::malformed), failure(PairingFailure::version),
                                           failure(PairingFailure::malformed)}));
    // The sas1 never counted: there is no pairing phone to answer.
    const std::size_t sent = f.fake->updates().size();
    // Rejecting a comparison would normally tell the phone being paired. Nothing is sent, so none
    // of the writes above claimed that place.
    f.mac->confirmComparison(false);
    EXPECT_EQ(f.fake->updates().size(), sent);
}

TEST(Requests, OnlyThePairingCentralContinuesTheComparison) {
    PeripheralFixture f;
    f.openComparisonWindow();
    auto& a = f.connect("A");
    f.connect("B");
    a.startComparison();
    // B barges in with its own sas3 and a sas-mode hs1.
    f.fake->write("B", test::pairingUUID, frame(PairingMessage(Kind::sas3, crypto::Bytes(16, 1)).encoded()));
    f.fake->write("B", test::pairingUUID, frame(PairingMessage(Kind::hs1, crypto::Bytes{3, 1, 2}).encoded(), 0, 1));
    f.main.drain();
    // Each intruding message gets its own failure, and the comparison running with A is left as it
    // was.
    EXPECT_EQ(pairingReplies(*f.fake, "B"),
              (std::vector<PairingMessage>{failure(PairingFailure::malformed), failure(PairingFailure::malformed)}));
    ASSERT_TRUE(a.comparisonCode());
    // Both sides still show the same code, so B's sas3 did not enter the calculation.
    EXPECT_EQ(f.mac->comparisonCode(), a.comparisonCode());
    // A is still the pairing phone: the user's answer completes its handshake.
    a.acceptComparison();
    // The handshake needs both answers: the phone has accepted above, and the Mac's user accepts
    // here.
    f.mac->confirmComparison(true);
    f.main.drain();
    EXPECT_TRUE(a.hasSession());
    EXPECT_TRUE(f.mac->sessionActive());
}

TEST(Requests, NinePhonesAndJoinersReleasedWhenPhonesLeave) {
    PeripheralFixture f;
    f.openComparisonWindow();
    // Eight phones write the first of two frames and stop.
    for (int i = 0; i < 8; ++i) {
        const std::string id = "P" + std::to_string(i);
        f.fake->connect(id);
        f.fake->subscribe(id, test::pairingUUID);
        // Index 0 of 2 with one byte of content. The write succeeds and leaves a half-joined
        // message behind, and eight of these use up all the places the Mac keeps for phones.
        EXPECT_EQ(f.fake->write(id, test::pairingUUID, crypto::Bytes{0, 0, 2, 0, 1}), ATTResult::success);
    }
    const crypto::Bytes sas1 = frame(PairingMessage(Kind::sas1, crypto::Bytes(32, 9)).encoded());
    f.fake->connect("N");
    f.fake->subscribe("N", test::pairingUUID);
    // The write itself still succeeds; the message is dropped afterwards without a failure reply.
    EXPECT_EQ(f.fake->write("N", test::pairingUUID, sas1), ATTResult::success);
    EXPECT_TRUE(pairingReplies(*f.fake, "N").empty()); // a ninth phone hears nothing

    // One unsubscribes, one that never subscribed disconnects: room for others.
    f.fake->unsubscribe("P0", test::pairingUUID);
    f.fake->disconnect("P1");
    // Exactly the same bytes, message ID included, now get an answer. The dropped attempt left
    // nothing behind that would make this look like a repeat.
    EXPECT_EQ(f.fake->write("N", test::pairingUUID, sas1), ATTResult::success);
    ASSERT_EQ(pairingReplies(*f.fake, "N").size(), 1u);
    EXPECT_EQ(pairingReplies(*f.fake, "N")[0].kind, Kind::sas2);
}

TEST(Requests, FramesForACentralThatLeftAreDropped) {
    PeripheralFixture f;
    auto& a = f.activeSession("A");
    // Keeps both B's sas2 and A's task frames in the Mac's queue, with B's in front, so a frame
    // left behind for B would come out first.
    f.fake->limitUpdates(0);
    f.mac->openPairing(true);
    auto& b = f.connect("B");
    b.startComparison();
    f.feed({task("codex:00000001", "running", f.clock.now())});

    f.fake->disconnect("B");
    const auto held = f.releaseHeld();
    ASSERT_FALSE(held.empty());
    for (const auto& frame : held) EXPECT_EQ(frame.central, "A");
    // Zero here means the Mac took B's frames out of its own queue when B disconnected. Merely
    // offering them and having the stack discard them would raise this count.
    EXPECT_EQ(f.fake->droppedForGoneCentrals(), 0u); // B's sas2 never reached the stack
    EXPECT_FALSE(b.comparisonCode());
    EXPECT_EQ(a.store().tasks().size(), 1u);
}

// Gives each test a phone with a finished handshake and a working cipher, but no active session.
// Tests that need one send the hello themselves.
class ControlRequests : public ::testing::Test {
protected:
    PeripheralFixture f;
    // A pointer because the phone exists only once SetUp() has connected it. The fixture keeps the
    // object, so nothing is released here.
    test::SimulatedPhone* phone = nullptr;

    void SetUp() override {
        f.start();
        f.powerOn();
        phone = &f.connect("A");
        // Has to be set before pairing, since the phone would otherwise send its hello as soon as
        // the handshake is done.
        phone->helloAfterHandshake = false;
        f.pairByQR(*phone);
        ASSERT_TRUE(phone->hasSession());
    }
    // Needs at least one received message; on an empty list back() is undefined.
    const Message& last() { return phone->messages().back(); }
    // Seals the text exactly as given, so broken JSON passes decryption and reaches the parser.
    void sendJSON(std::string_view json) {
        phone->sendSealed(crypto::Bytes(json.begin(), json.end()));
        f.main.drain();
    }
};

TEST_F(ControlRequests, HelloAgreesTheNotificationLength) {
    struct Case {
        std::size_t maximum;
        std::int64_t asked;
        std::int64_t agreed;
    };
    // Enough tasks that a snapshot fills frames of any agreed length.
    std::vector<RedeTask> tasks;
    for (int i = 0; i < 30; ++i) {
        tasks.push_back(task("codex:000000" + std::to_string(10 + i), "running", f.clock.now(), i));
        // The titles differ from task to task, so there is less repetition for compression to
        // remove and the snapshot still spans several frames.
        tasks.back().title = "Task " + std::to_string(i * 7919) + " of " + std::to_string(i * 104729);
    }
    f.feed(tasks);
    // The phone's wish counts within limits: 4 is too small to use and gives way to the link's
    // 182, 100 is taken as asked, and 300 is cut to 182. Later hellos arrive in the same session
    // and settle the length anew.
    for (const Case c : {Case{182, 4, 182}, Case{182, 100, 100}, Case{182, 300, 182}}) {
        f.fake->connect("A", c.maximum); // the link's maximum as the stack reports it now
        const std::size_t before = f.fake->updates().size();
        phone->sendHello(c.asked);
        f.main.drain();
        std::size_t longest = 0;
        for (std::size_t i = before; i < f.fake->updates().size(); ++i)
            longest = std::max(longest, f.fake->updates()[i].value.size());
        // A message longer than one frame fills all its frames but the last, so the longest update
        // equals the agreed length exactly. A smaller value would mean the agreement was not used
        // to the full.
        EXPECT_EQ(longest, static_cast<std::size_t>(c.agreed)) << c.maximum << " " << c.asked;
        EXPECT_TRUE(f.mac->sessionActive());
        EXPECT_EQ(last().why, "hello");
    }
    EXPECT_EQ(f.mac->status(), "iPhone · 推送中");
    // The hello met the deadline: it no longer ends the session.
    f.tick(24);
    EXPECT_TRUE(f.mac->sessionActive());
}

TEST_F(ControlRequests, VersionsTheMacCannotSpeak) {
    // No hello has been sent yet, and a resync of a known version would be ignored at this point.
    // The error shows that the version is checked before the state of the session.
    sendJSON(R"({"t":"resync","v":2})");
    EXPECT_EQ(last().code, "VERSION_UNSUPPORTED");
    // Here the message itself is readable, but the only protocol version the phone offers is 2.
    // There is no common version, so the session stays inactive.
    phone->sendHello(182, {2});
    f.main.drain();
    EXPECT_EQ(last().code, "VERSION_UNSUPPORTED");
    EXPECT_EQ(last().msg, "请更新 Rede");
    EXPECT_FALSE(f.mac->sessionActive());
    EXPECT_TRUE(phone->storeErrors().empty());
}

TEST_F(ControlRequests, WhatCannotBeReadIsABadCommand) {
    // Well-formed JSON of a known type and version. Its length, over 1100 bytes, is what sets it
    // apart from a valid resync.
    const std::string big = R"({"t":"resync","v":1,"reason":")" + std::string(1100, 'x') + "\"}";
    for (const std::string& json :
         {std::string("not json"), std::string(R"({"t":"dance","v":1})"), big, std::string()}) {
        const std::size_t before = phone->messages().size();
        sendJSON(json);
        // Exactly one reply per bad message, and the session survives each of them: the next round
        // is still decoded and answered.
        ASSERT_EQ(phone->messages().size(), before + 1) << json;
        EXPECT_EQ(last().code, "BAD_COMMAND");
        EXPECT_EQ(last().msg, "命令无效");
    }
    // Bytes that were never sealed.
    f.fake->write("A", test::controlUUID, frame(crypto::Bytes{'{', '}'}, 0x02, 9));
    f.main.drain();
    EXPECT_EQ(last().code, "BAD_COMMAND");
    EXPECT_TRUE(phone->storeErrors().empty());
}

TEST_F(ControlRequests, ControlsFromOtherPhonesAreIgnored) {
    f.connect("B");
    const std::size_t before = phone->messages().size();
    // From the session's own phone such a frame would earn a BAD_COMMAND. From B it is
    // acknowledged and then dropped, and neither phone hears about it.
    EXPECT_EQ(f.fake->write("B", test::controlUUID, frame(crypto::Bytes{1, 2, 3}, 0x02)), ATTResult::success);
    f.main.drain();
    EXPECT_EQ(phone->messages().size(), before);
    EXPECT_TRUE(f.fake->frames("B", test::streamUUID).empty());
}

TEST_F(ControlRequests, ResyncOnlyInAnActiveSession) {
    phone->sendResync();
    f.main.drain();
    EXPECT_TRUE(phone->messages().empty());
    phone->sendHello(182);
    // Sent right behind the hello without draining in between, so it also shows that the two are
    // handled in order: the hello activates the session, and the resync then finds it active.
    phone->sendResync();
    f.main.drain();
    EXPECT_EQ(last().why, "resync");
    EXPECT_EQ(last().t, "snap");
}

TEST_F(ControlRequests, FocusIsAlwaysDeclined) {
    phone->sendHello(182);
    f.feed({task("codex:0000beef", "running", f.clock.now()), task("claude:0000beef", "running", f.clock.now()),
            task("codex:00000001", "running", f.clock.now())});
    // The short ID fits both the codex and the claude task, so the Mac cannot choose. It refuses
    // before asking the source, as the empty list below confirms.
    phone->sendFocus(std::string("0000beef"), std::nullopt); // two tasks share it
    f.main.drain();
    EXPECT_EQ(last().code, "BAD_COMMAND");
    EXPECT_TRUE(f.source->focused.empty());

    phone->sendFocus(std::string("00000001"), std::nullopt);
    f.main.drain();
    EXPECT_EQ(last().code, "FOCUS_UNAVAILABLE");
    EXPECT_EQ(last().msg, "无法打开对应窗口");
    EXPECT_EQ(last().ref, "codex:00000001");
    // An ID that fits one task is completed with its agent and passed to the source. The error
    // above therefore comes from the source's refusal, and its "ref" names the task in full.
    EXPECT_EQ(f.source->focused, std::vector<std::string>{"codex:00000001"});
}

TEST_F(ControlRequests, CadenceWithoutModeIsNormal) {
    phone->sendHello(182);
    phone->sendCadence(Cadence::lowpower);
    f.main.drain();
    // Low power: no heartbeat after 20 quiet seconds.
    const std::size_t heard = phone->messages().size();
    // Eighty ticks of a quarter of a second make the 20 seconds. In the normal cadence a heartbeat
    // would have gone out after 15.
    f.tick(80);
    EXPECT_EQ(phone->messages().size(), heard);
    // Back to normal: the 15 seconds are long past.
    phone->sendCadence(std::nullopt);
    // One tick is enough, because quiet time is measured from the last message and not from the
    // change of cadence.
    f.tick();
    ASSERT_EQ(phone->messages().size(), heard + 1);
    EXPECT_EQ(last().t, "hb");
}

TEST_F(ControlRequests, UnpairForgetsThePhone) {
    phone->sendHello(182);
    f.main.drain();
    ASSERT_EQ(f.mac->peers().size(), 1u);
    phone->sendUnpair();
    f.main.drain();
    EXPECT_TRUE(f.mac->peers().empty());
    // The phone can still read this notice, so it is sent before the session and its cipher are
    // given up.
    EXPECT_EQ(last().code, "NOT_PAIRED");
    EXPECT_EQ(last().msg, "已在 Mac 上移除");
    EXPECT_FALSE(f.mac->sessionActive());
    // Its next session handshake is refused.
    phone->dropSession();
    // The phone still has its old pairing and tries to use it. The Mac no longer knows it and
    // answers on the pairing channel, since there is no session to carry an error.
    phone->openSession();
    f.main.drain();
    ASSERT_EQ(phone->pairingFailures().size(), 1u);
    EXPECT_EQ(phone->pairingFailures()[0], PairingFailure::notPaired);
}

// The requests part on its own: the stack and every event but `seen` write
// into one log, so what a write raises and in which order shows.
struct LoneRequests {
    // Declared first because members are built in this order: the stack takes the log, the session
    // takes the properties, and the requests take all of them. The callbacks capture this, so an
    // instance must stay where it was created.
    std::vector<std::string> log;
    test::LoggingPeripheralManager stack{log};
    test::ManualClock clock;
    ObservedProperties properties;
    PhoneSession session{properties};
    // When set, the pairing callback throws it after logging the message, the way a pairing flow
    // refuses one.
    std::optional<PairingFailure> pairingRefusal;
    // What the snapshot callback returns, so a case can play a snapshot that could not be queued.
    bool snapshotQueued = true;
    bool focusFails = false;
    PhoneRequests requests{
        {stack, properties, session, clock},
        {
            .seen = [](const Central&) {},
            .infoValue = [] { return crypto::Bytes(13, 7); },
            .pairingMessage =
                [this](const crypto::Bytes& bytes, const Central& central) {
                    log.push_back("pairingMessage " + central.identifier + " " + std::to_string(bytes.size()));
                    if (pairingRefusal) throw *pairingRefusal;
                },
            .pairingFailed =
                [this](std::exception_ptr error, const Central& central) {
                    // An exception_ptr cannot be inspected directly. Rethrowing it recovers the
                    // type, so the log tells a PairingFailure with its code from any other error.
                    try {
                        std::rethrow_exception(error);
                    } catch (const PairingFailure& failure) {
                        log.push_back("pairingFailed " + central.identifier + " " +
                                      std::string(PairingFailure::name(failure.code())));
                    } catch (...) {
                        log.push_back("pairingFailed " + central.identifier + " other");
                    }
                },
            .unpair = [this] { log.push_back("unpair"); },
            .sendError =
                [this](std::string code, std::string, std::optional<std::string> ref) {
                    // The code and the reference are logged and the message text is left out.
                    log.push_back("sendError " + code + (ref ? " " + *ref : ""));
                },
            .publishSnapshot =
                [this](std::string_view reason) {
                    log.push_back("snapshot " + std::string(reason));
                    return snapshotQueued;
                },
            .setCadence = [this](Cadence cadence) { log.push_back("cadence " + std::string(rawValue(cadence))); },
            .focus =
                [this](const std::string& taskID) {
                    log.push_back("focus " + taskID);
                    if (focusFails) throw std::runtime_error("no window");
                },
        }};

    void write(const std::string& characteristic, const crypto::Bytes& frame, const Central& central) {
        requests.write({WriteRequest{1, characteristic, 0, frame, central}});
    }
};

TEST(RequestsAlone, PairingWritesAreJoinedThenHandedToThePairingFlow) {
    LoneRequests alone;
    const Central a{"A", 64};
    const crypto::Bytes message(30, 5);
    // At 20 bytes a frame holds 16 bytes of content after its header, so the 30 bytes travel as 16
    // and 14. Both writes are answered, and the flow hears of the message once, after the second.
    for (const crypto::Bytes& part : Chunker::split(message, FrameFlags::none, 0, 20))
        alone.write(test::pairingUUID, part, a);
    EXPECT_EQ(alone.log, (std::vector<std::string>{"respond A 0", "respond A 0", "pairingMessage A 30"}));

    // What the flow refuses goes back to it as the failure it threw; a frame
    // with flags never reaches it.
    alone.log.clear();
    alone.pairingRefusal = PairingFailure(PairingFailure::closed);
    // Thirty bytes and a header fit into 40, so this and the next message are single frames. Each
    // has a fresh ID, so neither can be taken for a part of the one before.
    alone.write(test::pairingUUID, Chunker::split(message, FrameFlags::none, 1, 40).front(), a);
    alone.write(test::pairingUUID, Chunker::split(message, FrameFlags::compressed, 2, 40).front(), a);
    // The refused message appears both as handed over and as failed. The one with flags has only
    // the failure, reported as malformed.
    EXPECT_EQ(alone.log, (std::vector<std::string>{"respond A 0", "pairingMessage A 30", "pairingFailed A closed",
                                                   "respond A 0", "pairingFailed A malformed"}));
}

TEST(RequestsAlone, ControlsFromTheSessionPhoneBecomeEvents) {
    // Takes the control by value, so setting the version does not alter the one the caller passes
    // in.
    const auto encoded = [](Control control, std::uint32_t version = 1) {
        control.v = version;
        return MessageCodec::encode(control);
    };
    Control hello = Control::hello(0, 100);
    hello.proto = std::vector<std::int64_t>{1};
    Control focus(ControlKind::focus);
    focus.i = "00000001";
    Control lowPower(ControlKind::cadence);
    lowPower.mode = Cadence::lowpower;
    struct Case {
        std::string json;
        bool snapshotQueued;
        bool focusFails;
        std::vector<std::string> events;
        std::string status;
    };
    const std::string unchanged = "正在启动蓝牙…";
    // All cases start before a hello, and only the resync is held back by that: focus, cadence and
    // unpair act regardless. A hello whose snapshot was not queued leaves the status as it was,
    // and a focus that throws adds an error naming the full task ID.
    const Case cases[] = {
        {encoded(hello), true, false, {"snapshot hello"}, "iPhone · 推送中"},
        {encoded(hello), false, false, {"snapshot hello"}, unchanged},
        {encoded(focus), true, false, {"focus codex:00000001"}, unchanged},
        {encoded(focus), true, true, {"focus codex:00000001", "sendError FOCUS_UNAVAILABLE codex:00000001"}, unchanged},
        {encoded(lowPower), true, false, {"cadence lowpower"}, unchanged},
        {encoded(Control(ControlKind::unpair)), true, false, {"unpair"}, unchanged},
        {encoded(Control::resync(std::nullopt)), true, false, {}, unchanged}, // before the hello
        {encoded(Control::resync(std::nullopt), 2), true, false, {"sendError VERSION_UNSUPPORTED"}, unchanged},
        {"{", true, false, {"sendError BAD_COMMAND"}, unchanged},
    };
    const crypto::SecretKey toPhone(crypto::Key32{1}), toMac(crypto::Key32{2});
    for (const Case& c : cases) {
        // Built anew for each case, so neither log entries nor cipher or session state carry over
        // to the next.
        LoneRequests alone;
        alone.snapshotQueued = c.snapshotQueued;
        alone.focusFails = c.focusFails;
        alone.properties.setTasks({task("codex:00000001", "running", alone.clock.now())});
        const Central a{"A", 182};
        alone.session.start(a, std::nullopt, std::make_unique<ChaChaSessionCipher>(toPhone, toMac, LinkSide::mac), 0);
        ChaChaSessionCipher phone(toMac, toPhone, LinkSide::phone);
        PayloadPipeline pipeline;
        pipeline.cipher = &phone;
        const Packet packet =
            pipeline.seal(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(c.json.data()), c.json.size()));
        const std::vector<crypto::Bytes> frames = Chunker::split(packet.data, packet.flags, 0, 182);
        // Only the first frame is written below, so a control that needed two would never be
        // completed.
        ASSERT_EQ(frames.size(), 1u);
        // Another phone's control is answered and otherwise ignored.
        alone.write(test::controlUUID, frames[0], Central{"B", 182});
        alone.write(test::controlUUID, frames[0], a);
        std::vector<std::string> expected{"respond B 0", "respond A 0"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(alone.log, expected) << c.json;
        EXPECT_EQ(alone.properties.status(), c.status) << c.json;
        // Both hello rows activate the session, even the one whose snapshot was not queued, and no
        // other control does.
        EXPECT_EQ(alone.session.active(), c.json == encoded(hello)) << c.json;
    }
}

} // namespace
} // namespace rede
