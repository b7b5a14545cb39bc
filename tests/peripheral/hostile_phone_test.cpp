/*
 * Runs random attacks from four untrusted phones against a peripheral that already serves a
 * trusted one, and checks that the trusted session comes through intact. Hostile turns a seeded
 * generator into one Bluetooth operation per call, from stray reads to well-formed frames. The
 * test mixes those calls with task changes, resyncs, send limits and timer ticks, draining the
 * main queue after each step. At the end it lifts the limit, lets things settle and compares the
 * trusted phone's tasks with what the Mac means to send.
 */
#include "kit/link/pairing_message.hpp"
#include "kit/model/task_codec.hpp"
#include "kit/model/task_selection.hpp"
#include "peripheral_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace rede {
namespace {

using test::PeripheralFixture;
using test::task;

// Phones that write whatever they like, from random bytes to frames and
// pairing messages that look right.
class Hostile {
public:
    // Keeps a reference to the fixture, which must outlive this object.
    Hostile(PeripheralFixture& f, unsigned seed) : f_(f), random_(seed) {}

    void act(const std::string& who) {
        // The last UUID is none of the test's four named ones, so requests also go to a
        // characteristic outside that set.
        const std::string characteristics[] = {test::infoUUID, test::streamUUID, test::controlUUID, test::pairingUUID,
                                               "0000180F-0000-1000-8000-00805F9B34FB"};
        const std::string& target = characteristics[pick(0, 4)];
        switch (pick(0, 9)) {
        case 0:
            f_.fake->read(who, target, static_cast<std::size_t>(pick(0, 20)));
            return;
        case 1:
            f_.fake->subscribe(who, target);
            return;
        case 2:
            f_.fake->unsubscribe(who, target);
            return;
        case 3:
            f_.fake->disconnect(who);
            // Reconnecting at once under the same name, with a new size, checks that nothing from
            // the old connection is carried over wrongly.
            f_.fake->connect(who, static_cast<std::size_t>(pick(20, 200)));
            return;
        case 4: {
            // One draw per statement, so a seed means the same phone under every compiler.
            const crypto::Bytes value = bytes(pick(0, 220));
            const int atOffset = pick(0, 1);
            // The second draw happens even when atOffset is 0, so the number of draws does not
            // depend on its value. The offset ends up 0 in 5 of 8 cases.
            const auto offset = static_cast<std::size_t>(atOffset * pick(0, 3));
            f_.fake->write(who, target, value, offset);
            return;
        }
        case 5:
            // No value at all, which differs from the empty value case 4 writes when it draws
            // length 0.
            f_.fake->write(who, target, std::nullopt);
            return;
        case 6:
            f_.fake->write(who, target, frame(bytes(pick(1, 60))));
            return;
        case 7:
            f_.fake->write(who, test::pairingUUID, frame(pairingMessage().encoded()));
            return;
        case 8: {
            // Several requests in one batch, on any characteristic.
            std::vector<test::FakePeripheralManager::Write> batch;
            // The braces fix the order of evaluation, left to right, so the characteristic is
            // drawn before the frame's bytes.
            for (int i = pick(1, 4); i > 0; --i)
                batch.push_back({who, characteristics[pick(0, 4)], frame(bytes(pick(1, 40))), 0});
            f_.fake->writeBatch(batch);
            return;
        }
        default:
            // Reached for 9 alone. The flags are fixed at 2 here, where the other frames draw
            // theirs.
            f_.fake->write(who, test::controlUUID, frame(bytes(pick(20, 100)), 2));
            return;
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    crypto::Bytes bytes(int n) {
        crypto::Bytes out(static_cast<std::size_t>(n));
        for (auto& b : out) b = static_cast<std::uint8_t>(pick(0, 255));
        return out;
    }

    // A frame header that looks right around any payload.
    crypto::Bytes frame(const crypto::Bytes& payload, int flags = -1) {
        // Drawing count first keeps the second header byte below the third: with count 3 it is 0,
        // 1 or 2. The array's braces keep the draws in the order written.
        const int count = pick(1, 3);
        const std::uint8_t header[] = {static_cast<std::uint8_t>(pick(0, 3)),
                                       static_cast<std::uint8_t>(pick(0, count - 1)), static_cast<std::uint8_t>(count),
                                       static_cast<std::uint8_t>(flags >= 0 ? flags : pick(0, 4))};
        crypto::Bytes out(sizeof header + payload.size());
        std::copy(std::begin(header), std::end(header), out.begin());
        std::copy(payload.begin(), payload.end(), out.begin() + sizeof header);
        // The header takes 4 of the 150 bytes, so a payload longer than 146 loses its end.
        if (out.size() > 150) out.resize(150);
        return out;
    }

    PairingMessage pairingMessage() {
        using Kind = PairingMessage::Kind;
        const Kind kinds[] = {Kind::hs1, Kind::hs2, Kind::sas1, Kind::sas2, Kind::sas3, Kind::sas4, Kind::error};
        const Kind kind = kinds[pick(0, 6)];
        crypto::Bytes body;
        if (kind == Kind::sas1) body = bytes(32);
        if (kind == Kind::sas3) body = bytes(16);
        if (kind == Kind::hs1) {
            // At least one byte, because the next line writes body[0]. The kinds not handled in
            // this function, hs2, sas2 and sas4, go out with an empty body.
            body = bytes(pick(1, 120));
            body[0] = static_cast<std::uint8_t>(pick(0, 4));
        }
        if (kind == Kind::error) body = bytes(1);
        return PairingMessage(kind, body);
    }

    PeripheralFixture& f_;
    std::mt19937 random_;
};

TEST(HostilePhones, CannotHurtTheTrustedSession) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        PeripheralFixture f;
        auto& phone = f.activeSession("trusted");
        std::mt19937 random(seed);
        // The phones have a generator of their own, so a change in how many draws act makes does
        // not shift the sequence of actions below.
        Hostile hostile(f, seed * 31);
        const std::vector<std::string> others{"h1", "h2", "h3", "h4"};
        for (const std::string& who : others) f.fake->connect(who, 182);
        f.mac->openPairing(true); // a window for them to poke at

        std::vector<RedeTask> tasks;
        for (int step = 0; step < 600; ++step) {
            // Of 20 values, 12 go to the hostile phones, three to each; 3 change the tasks, one
            // each asks for a resync, sets the send limit or lifts it, and 2 move the clock.
            const int action = std::uniform_int_distribution<int>(0, 19)(random);
            if (action < 12) {
                hostile.act(others[static_cast<std::size_t>(action % 4)]);
            } else if (action < 15) {
                char id[32];
                std::snprintf(id, sizeof id, "codex:%08x", step);
                // Trimming before the push caps the list at 36 tasks. The step number in the id
                // keeps ids distinct, so each push is a new task and not an update.
                if (tasks.size() > 35) tasks.erase(tasks.begin());
                tasks.push_back(task(id, step % 3 ? "running" : "waiting_input", f.clock.now()));
                f.source->set(tasks);
            } else if (action == 15) {
                phone.sendResync();
            } else if (action == 16) {
                f.fake->limitUpdates(3);
            } else if (action == 17) {
                f.fake->unlimitUpdates();
            } else {
                f.clock.advance(MacPeripheral::tickInterval);
                f.timers.fireAll();
            }
            f.main.drain();
            // The trusted phone's queue never waits long on anybody.
            if (step % 50 == 49) {
                // The limit goes first, so that anything still held afterwards cannot be blamed on
                // it. This runs at steps 49, 99 and so on up to 599.
                f.fake->unlimitUpdates();
                f.main.drain();
                ASSERT_TRUE(f.releaseHeld().empty());
            }
        }
        f.fake->unlimitUpdates();
        for (int i = 0; i < 8; ++i) f.tick();
        ASSERT_TRUE(f.releaseHeld().empty());
        EXPECT_TRUE(f.mac->sessionActive());
        // Still the one trusted phone: no hostile pairing message got a peer stored, though the
        // pairing window was opened.
        EXPECT_EQ(f.mac->peers().size(), 1u);
        // The session is still the trusted phone's.
        const std::size_t heard = phone.messages().size();
        phone.sendResync();
        f.main.drain();
        // Exactly one answer to the resync, and ASSERT because back() below relies on it.
        ASSERT_EQ(phone.messages().size(), heard + 1);
        EXPECT_EQ(phone.messages().back().why, "resync");

        // Both sides are keyed by id and compared in encoded form, so a lost task, a leftover one
        // or a stale field shows up as a difference.
        std::map<std::string, std::string> expected;
        const std::vector<RedeTask> outgoing = f.mac->outgoingTasksForTesting();
        for (const RedeTask& t : TaskSelection::select(outgoing).tasks)
            expected.emplace(t.id, TaskCodec::encodeCompact(t));
        std::map<std::string, std::string> held;
        for (const auto& [id, t] : phone.store().tasks()) held.emplace(id, TaskCodec::encodeCompact(t));
        EXPECT_EQ(held, expected);
        EXPECT_TRUE(phone.storeErrors().empty());
        EXPECT_EQ(phone.unreadable(), 0) << phone.lastUnreadable();
    }
}

} // namespace
} // namespace rede
