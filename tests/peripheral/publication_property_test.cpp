#include "kit/model/task_codec.hpp"
#include "kit/model/task_selection.hpp"
#include "peripheral_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace rede {
namespace {

using test::PeripheralFixture;

// Random changes to a list of tasks, as the logs would make them.
class TaskChurn {
public:
    explicit TaskChurn(unsigned seed) : random_(seed) {}

    // One change per delivery: two to the same task could undo each other
    // and leave only "tu" and "el" changed.
    void step(std::vector<RedeTask>& tasks, Date now) { change(tasks, now); }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void change(std::vector<RedeTask>& tasks, Date now) {
        const int what = pick(0, 9);
        if (tasks.empty() || (what == 0 && tasks.size() < 45)) {
            const char* agents[] = {"codex", "claude", "cursor"};
            char id[40];
            std::snprintf(id, sizeof id, "%s:%08x", agents[pick(0, 2)], next_++);
            tasks.push_back(test::task(id, "running", now, pick(0, 50)));
            return;
        }
        RedeTask& t = tasks[static_cast<std::size_t>(pick(0, static_cast<int>(tasks.size()) - 1))];
        const RedeTask before = t;
        switch (what) {
        case 1:
            if (tasks.size() > 5) tasks.erase(tasks.begin() + pick(0, static_cast<int>(tasks.size()) - 1));
            return;
        case 2:
        case 3: {
            const char* statuses[] = {"running", "waiting_input", "done", "failed", "cancelled", "queued", "unknown"};
            t.status = statuses[pick(0, 6)];
            t.waiting.reset();
            t.finishedAt.reset();
            if (t.status == "waiting_input") t.waiting = Waiting{Waiting::Kind::question, "Go on?"};
            if (t.isFinished()) t.finishedAt = now;
            if (t.status == "failed" && !t.error) t.error = TaskFailure{"Broke", std::nullopt};
            break;
        }
        case 4:
            if (t.status != "waiting_input") return;
            t.waiting->prompt = "Prompt " + std::to_string(pick(0, 99));
            break;
        case 5:
            if (t.error && t.status != "failed") {
                t.error.reset();
            } else if (!t.error) {
                t.error = TaskFailure{"Tool error " + std::to_string(pick(0, 9)), std::nullopt};
            }
            break;
        // Paced fields never return to an earlier value: a change undone
        // before it went out leaves only "tu" and "el", which stay home.
        case 6:
            t.title = "Title " + std::to_string(next_++);
            break;
        case 7:
            t.step = "Step " + std::to_string(next_++);
            break;
        default:
            return;
        }
        if (wireFields(t) == wireFields(before)) {
            t = before;
            return;
        }
        // Times move only with a change that is news: a change of them alone
        // never reaches the phone, by design.
        t.updatedAt = now;
        t.elapsedS += 1;
    }

    // The task as the phone sees it, without the two quiet keys.
    static JSONValue::Object wireFields(const RedeTask& t) {
        JSONValue::Object fields = TaskCodec::compact(t);
        fields.erase("tu");
        fields.erase("el");
        return fields;
    }

    std::mt19937 random_;
    unsigned next_ = 1;
};

// The phone's copy after everything settled equals the Mac's selection.
void expectPhoneMatches(const MacPeripheral& mac, const test::SimulatedPhone& phone) {
    const std::vector<RedeTask> outgoing = mac.outgoingTasksForTesting();
    const TaskSelection::Selection selection = TaskSelection::select(outgoing);
    std::map<std::string, std::string> expected;
    for (const RedeTask& t : selection.tasks) expected.emplace(t.id, TaskCodec::encodeCompact(t));
    std::map<std::string, std::string> held;
    for (const auto& [id, t] : phone.store().tasks()) held.emplace(id, TaskCodec::encodeCompact(t));
    EXPECT_EQ(held, expected);
    EXPECT_EQ(phone.store().more(), selection.more);
    EXPECT_TRUE(phone.storeErrors().empty());
    EXPECT_EQ(phone.unreadable(), 0) << phone.lastUnreadable();
    // Numbers run without a gap, except where a snapshot starts over.
    const auto& messages = phone.messages();
    for (std::size_t i = 1; i < messages.size(); ++i) {
        if (messages[i].t == "snap") continue;
        EXPECT_EQ(messages[i].seq, messages[i - 1].seq + 1) << "message " << i;
    }
}

TEST(PublicationProperty, ThePhoneAlwaysEndsWithTheMacsSelection) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        PeripheralFixture f;
        auto& phone = f.activeSession();
        std::mt19937 random(seed * 7919);
        TaskChurn churn(seed);
        std::vector<RedeTask> tasks;
        // Refusals last under a second: a phone drops a message whose frames
        // take two seconds to arrive, which only a later snapshot repairs.
        double limitedSince = -1; // none
        for (int round = 0; round < 6; ++round) {
            for (int step = 0; step < 80; ++step) {
                churn.step(tasks, f.clock.now());
                f.source->set(tasks);
                const int action = std::uniform_int_distribution<int>(0, 9)(random);
                if (action < 4) {
                    f.clock.advance(MacPeripheral::tickInterval);
                    f.timers.fireAll();
                } else if (action == 4) {
                    f.fake->limitUpdates(std::uniform_int_distribution<std::size_t>(0, 6)(random));
                    if (limitedSince < 0) limitedSince = f.clock.uptime();
                } else if (action == 5) {
                    f.fake->release(std::uniform_int_distribution<std::size_t>(1, 20)(random));
                } else if (action == 6) {
                    f.mac->setHideCommandDetails(!f.mac->hideCommandDetails());
                }
                if (limitedSince >= 0 && f.clock.uptime() - limitedSince >= 1.0) {
                    f.fake->unlimitUpdates();
                    limitedSince = -1;
                }
                f.main.drain();
            }
            // Settle: the stack takes everything and paced changes fall due.
            f.fake->unlimitUpdates();
            limitedSince = -1;
            for (int i = 0; i < 8; ++i) f.tick();
            ASSERT_TRUE(f.releaseHeld().empty());
            expectPhoneMatches(*f.mac, phone);
        }
    }
}

} // namespace
} // namespace rede
