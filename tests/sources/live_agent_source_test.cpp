/*
 * Drives LiveAgentSource with three hand-operated child sources and a manual clock. A child's
 * delivery goes through the callback the live source installed, is merged with the other
 * children's latest lists, and lands in the fixture's received lists. The tests cover duplicates,
 * ageing, start and stop, merged health, and callbacks that outlive the live source. The last test
 * covers UnavailableLogSource, which delivers its empty list by itself.
 */
#include "mac/sources/live_agent_source.hpp"

#include "mac/sources/adapter_error.hpp"
#include "mac/sources/unavailable_log_source.hpp"
#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rede {
namespace {

// The fixture's clock starts at this same instant, so the ages passed to task() are exact.
const Date now{800'000'000};

// Delivers only when told to, so a list that arrives during start() comes from the live source
// itself. stop() just counts and keeps the callback, which lets a test deliver after stopping.
class FakeSource final : public AgentSource {
public:
    explicit FakeSource(std::string code) : code_(std::move(code)) {}
    SourceHealthMap health() const override { return {{code_, currentHealth}}; }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void focus(std::string_view) override { throw AdapterError(AdapterError::notImplemented); }
    TaskCallback callback() const { return onTasks_; }
    void deliver(std::vector<RedeTask> tasks) {
        // Calling an empty std::function would throw.
        if (onTasks_) onTasks_(std::move(tasks));
    }

    SourceHealth currentHealth = SourceHealth::off;
    int starts = 0;
    int stops = 0;

private:
    std::string code_;
    TaskCallback onTasks_;
};

RedeTask task(std::string id, double updatedAgo, std::string title = "t") {
    RedeTask t;
    // Takes the agent from the prefix, "claude" in "claude:00000001", and must run before id is
    // moved from. The prefix has to name a known agent, as the optional is dereferenced unchecked.
    t.agent = *agentFromRawValue(id.substr(0, id.find(':')));
    t.id = std::move(id);
    t.title = std::move(title);
    t.project = "p";
    t.status = "running";
    // A larger updatedAgo means an older task.
    t.updatedAt = Date{now.sinceReference - updatedAgo};
    t.source = "log";
    return t;
}

// The raw pointers refer to fakes owned by live, so they dangle once live is reset.
struct Fixture {
    FakeSource* x;
    FakeSource* c;
    FakeSource* u;
    test::ManualClock clock{1000.0, now};
    std::unique_ptr<LiveAgentSource> live;
    std::vector<std::vector<RedeTask>> received;

    Fixture() {
        auto fx = std::make_unique<FakeSource>("x");
        auto fc = std::make_unique<FakeSource>("c");
        auto fu = std::make_unique<FakeSource>("u");
        // Taken before the unique_ptrs are moved into the list, which leaves them null.
        x = fx.get();
        c = fc.get();
        u = fu.get();
        std::vector<std::unique_ptr<AgentSource>> sources;
        // The order x, c, u matters: on a tie, the earlier source wins.
        sources.push_back(std::move(fx));
        sources.push_back(std::move(fc));
        sources.push_back(std::move(fu));
        live = std::make_unique<LiveAgentSource>(std::move(sources), clock);
        live->setOnTasks([this](std::vector<RedeTask> tasks) { received.push_back(std::move(tasks)); });
    }
};

std::vector<std::string> titles(const std::vector<RedeTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.title);
    return out;
}

TEST(LiveAgentSource, StartsOnceAndDeliversAnEmptyListFirst) {
    Fixture f;
    f.live->start();
    f.live->start();
    EXPECT_EQ(f.x->starts, 1);
    EXPECT_EQ(f.u->starts, 1);
    ASSERT_EQ(f.received.size(), 1u);
    // The fakes sent nothing, so this one empty list is the live source's own, and the second
    // start() added none.
    EXPECT_TRUE(f.received[0].empty());
}

// For codex:00000002 the copy aged 1 beats the one aged 9. Both copies of claude:00000001 are aged
// 5, so x wins by its place in the source list although c delivered first.
TEST(LiveAgentSource, MergesInAgentOrderAndKeepsTheEarlierOfEqualDuplicates) {
    Fixture f;
    f.live->start();
    f.c->deliver({task("claude:00000001", 5, "from claude"), task("codex:00000002", 1, "newer in claude")});
    f.x->deliver({task("claude:00000001", 5, "from codex"), task("codex:00000002", 9, "older in codex")});
    f.u->deliver({task("cursor:00000003", 20, "cursor")});

    // The empty list from start() plus one merged list for each of the three deliveries.
    ASSERT_EQ(f.received.size(), 4u);
    EXPECT_EQ(titles(f.received.back()), (std::vector<std::string>{"newer in claude", "from codex", "cursor"}));

    // a and a2 tie at 5, so the first stays; b2 at age 4 is newer than b and replaces it.
    const auto deduped =
        LiveAgentSource::dedupeByID({task("codex:0000000a", 5, "a"), task("codex:0000000b", 5, "b"),
                                     task("codex:0000000a", 5, "a2"), task("codex:0000000b", 4, "b2")});
    EXPECT_EQ(titles(deduped), (std::vector<std::string>{"a", "b2"}));
}

// A running task last updated 400 seconds ago stays in the list, but its status turns to unknown.
TEST(LiveAgentSource, AppliesTheWindowToTheMergedList) {
    Fixture f;
    f.live->start();
    f.x->deliver({task("codex:00000001", 400)});
    ASSERT_EQ(f.received.back().size(), 1u);
    EXPECT_EQ(f.received.back()[0].status, "unknown");
}

TEST(LiveAgentSource, IgnoresDeliveriesAfterStop) {
    Fixture f;
    f.live->start();
    f.x->deliver({task("codex:00000001", 1)});
    f.live->stop();
    EXPECT_EQ(f.x->stops, 1);
    EXPECT_EQ(f.c->stops, 1);
    EXPECT_EQ(f.u->stops, 1);
    const auto count = f.received.size();
    f.x->deliver({task("codex:00000002", 1)});
    EXPECT_EQ(f.received.size(), count);
}

TEST(LiveAgentSource, CallbacksHoldTheLiveSourceWeakly) {
    Fixture f;
    f.live->start();
    // Copied out first, because the reset destroys the fake along with the live source. Calling
    // the copy must then do nothing, leaving only the list from start().
    auto callback = f.x->callback();
    f.live.reset();
    callback({task("codex:00000001", 1)});
    EXPECT_EQ(f.received.size(), 1u);
}

TEST(LiveAgentSource, HealthMergesEverySourcesEntry) {
    Fixture f;
    // Set after construction, so health() has to ask the sources at call time.
    f.x->currentHealth = SourceHealth::ok;
    f.c->currentHealth = SourceHealth::error;
    EXPECT_EQ(f.live->health(),
              (SourceHealthMap{{"x", SourceHealth::ok}, {"c", SourceHealth::error}, {"u", SourceHealth::off}}));
}

TEST(LiveAgentSource, FocusIsNotImplementedForAnyID) {
    Fixture f;
    f.live->start();
    f.x->deliver({task("codex:00000001", 1)});
    // An id just delivered, one never seen and an empty one all end in the same error.
    for (std::string_view id : {"codex:00000001", "claude:ffffffff", ""}) {
        EXPECT_THROW(f.live->focus(id), AdapterError);
    }
    UnavailableLogSource unavailable({{"u", SourceHealth::off}});
    EXPECT_THROW(unavailable.focus("x"), AdapterError);
}

TEST(UnavailableLogSource, DeliversAnEmptyListDuringStart) {
    UnavailableLogSource source({{"x", SourceHealth::permission}});
    int calls = 0;
    // Must be set before start(), which delivers before it returns.
    source.setOnTasks([&](std::vector<RedeTask> tasks) {
        ++calls;
        EXPECT_TRUE(tasks.empty());
    });
    source.start();
    EXPECT_EQ(calls, 1);
    source.stop();
    EXPECT_EQ(source.health(), (SourceHealthMap{{"x", SourceHealth::permission}}));
}

} // namespace
} // namespace rede
