/*
 * Runs the mock source on a hand-fired timer and a manual clock. start() delivers a list at once;
 * in animated mode each firing then advances the tick by one and delivers another. Finished
 * animated tasks are frozen and kept up to a limit, while the demo arguments replace all this with
 * one fixed list.
 */
#include "mac/sources/mock_agent_source.hpp"

#include "mac/sources/adapter_error.hpp"
#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace rede {
namespace {

// Holds a single callback, so it models one running timer at a time.
class ManualTimers final : public TimerScheduler {
public:
    struct Handle final : RepeatingTimer {
        explicit Handle(ManualTimers& owner) : owner(owner) {}
        // Destroying the handle is how a timer is cancelled. With one slot, a handle released
        // after a new timer is scheduled would clear the new callback, so the old one must go
        // first.
        ~Handle() override { owner.fire = nullptr; }
        ManualTimers& owner;
    };
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double interval, std::function<void()> f) override {
        lastInterval = interval;
        ++scheduled;
        fire = std::move(f);
        return std::make_unique<Handle>(*this);
    }
    std::function<void()> fire;
    double lastInterval = 0;
    int scheduled = 0;
};

struct Fixture {
    // Declared before source, so it outlives the timer handle whose destructor writes to it.
    ManualTimers timers;
    test::ManualClock clock{1000.0, Date{800'000'000}};
    std::vector<std::vector<RedeTask>> deliveries;
    std::unique_ptr<MockAgentSource> source;

    explicit Fixture(std::vector<std::string> args = {"dezovav"}) {
        source = std::make_unique<MockAgentSource>(std::move(args), timers, clock);
        source->setOnTasks([this](std::vector<RedeTask> t) { deliveries.push_back(std::move(t)); });
    }
    // Advances the clock first, so the callback sees the time at which a two-second timer would
    // fire. Calling it after stop() throws, as the callback is empty by then.
    void fire() {
        clock.advance(2);
        timers.fire();
    }
    // The pointer leads into tasks and is good only as long as that list; null means no match.
    const RedeTask* find(const std::vector<RedeTask>& tasks, const std::string& id) {
        for (const auto& t : tasks) {
            if (t.id == id) return &t;
        }
        return nullptr;
    }
};

TEST(MockAgentSource, DemoArgumentsDeliverTheHistoryOnce) {
    for (const char* arg : {"--demo", "--preview-window"}) {
        Fixture f({"dezovav", arg});
        f.source->start();
        ASSERT_EQ(f.deliveries.size(), 1u);
        EXPECT_EQ(f.deliveries[0].size(), 17u);
        EXPECT_EQ(f.timers.scheduled, 0);
        EXPECT_FALSE(f.source->animating());
        // The demo list isn't entered into history(), which stays empty.
        EXPECT_TRUE(f.source->history().empty());
    }
}

TEST(MockAgentSource, FreezesTheFirstFinishedCopyAndStartsANewTask) {
    Fixture f;
    f.source->start();
    EXPECT_EQ(f.timers.lastInterval, 2.0);
    ASSERT_EQ(f.deliveries.size(), 1u);
    EXPECT_EQ(f.deliveries[0].size(), 3u);

    const std::string first = RedeTask::hashedID(Agent::codex, "mock", 1);
    // Ticks 1 to 11 still run; the twelfth firing brings the first done copy.
    for (int i = 0; i < 12; ++i) f.fire();
    EXPECT_EQ(f.source->tick(), 12);
    const RedeTask doneCopy = *f.find(f.deliveries.back(), first);
    EXPECT_EQ(doneCopy.status, "done");
    EXPECT_EQ(doneCopy.finishedAt, f.clock.now());

    // Ticks 13 to 15. The fixtures would stamp a new finish time on each tick, so equality shows
    // that the first done copy is reused.
    for (int i = 0; i < 3; ++i) f.fire();
    EXPECT_EQ(*f.find(f.deliveries.back(), first), doneCopy);

    // Tick 16 opens the next cycle with task number 2, and the finished first task must stay
    // beside it.
    f.fire();
    const RedeTask* second = f.find(f.deliveries.back(), RedeTask::hashedID(Agent::codex, "mock", 2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->status, "running");
    EXPECT_NE(f.find(f.deliveries.back(), first), nullptr);
}

TEST(MockAgentSource, KeepsAtMostFiveFinishedAnimatedTasks) {
    Fixture f;
    f.source->start();
    // 131 firings: 131 / 16 is 8, remainder 3, so eight tasks are finished and number 9 is
    // running. The five kept are 4 to 8, which makes 3 the newest one dropped.
    for (int i = 0; i < 16 * 8 + 3; ++i) f.fire();
    const auto& last = f.deliveries.back();
    int finished = 0;
    for (const auto& t : last) finished += t.status == "done";
    EXPECT_EQ(finished, 5);
    // Two fixed live tasks and the current animated one, which is running again.
    EXPECT_EQ(last.size(), 8u);
    EXPECT_NE(f.find(last, RedeTask::hashedID(Agent::codex, "mock", 9)), nullptr);
    EXPECT_EQ(f.find(last, RedeTask::hashedID(Agent::codex, "mock", 3)), nullptr);
}

TEST(MockAgentSource, StopKeepsTickAndHistory) {
    Fixture f;
    f.source->start();
    f.fire();
    f.source->stop();
    EXPECT_FALSE(f.source->animating());
    // stop() released the timer handle, which emptied the slot.
    EXPECT_FALSE(f.timers.fire);
    f.source->start();
    // The tick continues from 1 instead of restarting at 0, while a second timer is scheduled.
    EXPECT_EQ(f.source->tick(), 1);
    EXPECT_EQ(f.timers.scheduled, 2);
    EXPECT_THROW(f.source->focus("codex:00000000"), AdapterError);
}

TEST(MockAgentSource, TimerHoldsTheSourceWeakly) {
    Fixture f;
    f.source->start();
    // A copy is needed because destroying the source also clears the slot. Firing it afterwards
    // must add no delivery.
    auto fire = f.timers.fire;
    f.source.reset();
    fire();
    EXPECT_EQ(f.deliveries.size(), 1u);
}

} // namespace
} // namespace rede
