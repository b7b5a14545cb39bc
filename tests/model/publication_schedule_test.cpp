/*
 * Plays calls against a publication schedule on a made-up clock and checks which ids it reports as
 * due and how its coalescing window opens and closes. The timeline test feeds one schedule object
 * through all its steps, so an expectation rests on the calls before it and a step cannot be moved
 * or dropped alone. The cadence test asks about single ids, with no window involved.
 */
#include "kit/model/publication_schedule.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace rede {
namespace {

using IDs = PublicationSchedule::IDs;

// One call of due: its arguments, the ids it must return, and what dirtySince must hold
// afterwards, where nullopt means that no window is open.
struct Due {
    IDs pending;
    bool urgent;
    Cadence cadence;
    double now;
    IDs expected;
    std::optional<double> dirtySinceAfter;
};
struct MarkSent {
    IDs ids;
    double at;
};
using Step = std::variant<Due, MarkSent>;

TEST(PublicationSchedule, Timeline) {
    const Cadence normal = Cadence::normal;
    const Cadence lowpower = Cadence::lowpower;
    // The rows pin two limits: a window lasts 0.25 s, and an id already sent waits 1.0 s at normal
    // or 5.0 s at lowpower. With a sent at 20.0, it is held at 20.9 and due at 21.0, while
    // lowpower holds it until 25.0.
    const std::vector<Step> steps{
        Due{{}, false, normal, 9.0, {}, std::nullopt},           // nothing pending: no window opens
        Due{{"a", "b"}, false, normal, 10.0, {}, 10.0},          // window opens
        Due{{"a", "b"}, false, normal, 10.2, {}, 10.0},          // still coalescing
        Due{{"a", "b"}, false, normal, 10.25, {"a", "b"}, 10.0}, // never sent: both due
        MarkSent{{"a"}, 10.25},                                  // closes the window
        Due{{"a", "b"}, false, normal, 10.5, {}, 10.5},          // a new window
        Due{{"a", "b"}, false, normal, 10.75, {"b"}, 10.5},      // a went out 0.5 s ago
        MarkSent{{"b"}, 10.75},
        Due{{"a", "b"}, false, normal, 11.0, {}, 11.0},
        Due{{"a", "b"}, false, normal, 11.25, {"a"}, 11.0},            // a: 1.0 s; b: 0.5 s
        Due{{"a", "b"}, true, normal, 11.3, {"a", "b"}, std::nullopt}, // urgent ignores lastSent
        MarkSent{{"a", "b"}, 20.0},
        Due{{"a"}, false, normal, 20.1, {}, 20.1},
        Due{{"a"}, false, normal, 20.9, {}, 20.1}, // 0.9 s since the send
        Due{{"a"}, false, normal, 21.0, {"a"}, 20.1},
        Due{{"a"}, false, lowpower, 24.9, {}, 20.1},
        Due{{"a"}, false, lowpower, 25.0, {"a"}, 20.1},
        Due{{}, true, normal, 26.0, {}, 20.1}, // empty: not even urgent clears
    };
    PublicationSchedule schedule;
    EXPECT_EQ(schedule, PublicationSchedule{});
    for (std::size_t n = 0; n < steps.size(); ++n) {
        if (const auto* due = std::get_if<Due>(&steps[n])) {
            EXPECT_EQ(schedule.due(due->pending, due->urgent, due->cadence, due->now), due->expected) << "step " << n;
            EXPECT_EQ(schedule.dirtySince, due->dirtySinceAfter) << "step " << n;
        } else {
            const auto& sent = std::get<MarkSent>(steps[n]);
            schedule.markSent(sent.ids, sent.at);
            // Closing the window falls to markSent: a call of due that returns ids leaves it open,
            // unless the call was urgent.
            EXPECT_EQ(schedule.dirtySince, std::nullopt) << "step " << n;
        }
    }
    EXPECT_EQ(schedule.lastSent, (std::map<std::string, double, std::less<>>{{"a", 20.0}, {"b", 20.0}}));
}

TEST(PublicationSchedule, IsDueByCadence) {
    PublicationSchedule schedule;
    // An id with no recorded send is due even far below zero, so a missing entry must not be read
    // as a send at time 0.
    EXPECT_TRUE(schedule.isDue("never", Cadence::lowpower, -1e9));
    schedule.markSent({"x"}, 20.0);
    // The last row asks at 19.0, before the send at 20.0: a clock that has gone back leaves the id
    // not due.
    for (auto [cadence, now, due] :
         {std::tuple{Cadence::normal, 20.9, false}, std::tuple{Cadence::normal, 21.0, true},
          std::tuple{Cadence::lowpower, 24.9, false}, std::tuple{Cadence::lowpower, 25.0, true},
          std::tuple{Cadence::normal, 19.0, false}}) {
        EXPECT_EQ(schedule.isDue("x", cadence, now), due) << now;
    }
}

} // namespace
} // namespace rede
