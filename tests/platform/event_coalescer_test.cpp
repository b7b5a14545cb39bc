/*
 * Checks the timing rules of EventCoalescer with times passed in as numbers, so no test waits or
 * reads a clock. Several cases are scripts of Step values that play() feeds to one coalescer,
 * comparing the delivered events and the next deadline after each step. The first events go out at
 * once and open a window; later ones are held until it ends, and a window that ends empty closes
 * without opening another.
 */
#include "kit/platform/event_coalescer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace rede {

// Lets GoogleTest print events readably in failures. It sits in rede, outside the unnamed
// namespace, because argument-dependent lookup has to find it.
void PrintTo(const FileSystemEvent& event, std::ostream* out) {
    *out << event.path << (event.mustScanSubdirectories ? " (scan)" : "");
}

namespace {

std::vector<FileSystemEvent> events(std::initializer_list<const char*> paths) {
    std::vector<FileSystemEvent> result;
    for (const char* path : paths) result.push_back({path, false});
    return result;
}

struct Step {
    enum Kind { add, expire } kind;
    double at;
    std::vector<FileSystemEvent> in;
    std::vector<FileSystemEvent> out;
    std::optional<double> deadline;
};

// Times and latency are exact in binary, so window ends compare exactly.
constexpr double latency = 0.5;

void play(const std::vector<Step>& script) {
    // One coalescer lives through the whole script, so a step's expected result depends on the
    // steps before it.
    EventCoalescer coalescer(latency);
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto& step = script[i];
        const auto out = step.kind == Step::add ? coalescer.add(step.in, step.at) : coalescer.expire(step.at);
        EXPECT_EQ(out, step.out) << "step " << i;
        EXPECT_EQ(coalescer.deadline(), step.deadline) << "step " << i;
    }
}

TEST(EventCoalescer, FirstEventsGoAtOnceAndTheWindowCollectsTheRest) {
    // The window opened at 10.0 ends at 10.0 + 0.5 = 10.5, and adding events inside it does not
    // move that end.
    play({
        {Step::add, 10.0, events({"/r/a"}), events({"/r/a"}), 10.5},
        {Step::add, 10.125, events({"/r/b", "/r/a"}), {}, 10.5},
        {Step::add, 10.25, events({"/r/b", "/r/c"}), {}, 10.5},
        {Step::expire, 10.375, {}, {}, 10.5},
        // Delivered in first-seen order, each path once; the delivery opens the next window.
        {Step::expire, 10.5, {}, events({"/r/b", "/r/a", "/r/c"}), 11.0},
        {Step::add, 10.75, events({"/r/d"}), {}, 11.0},
        {Step::expire, 11.0, {}, events({"/r/d"}), 11.5},
        // A window that ends empty makes the stream quiet: the next event goes at once.
        {Step::expire, 11.5, {}, {}, std::nullopt},
        {Step::add, 11.625, events({"/r/e"}), events({"/r/e"}), 12.125},
    });
}

TEST(EventCoalescer, ALateTimerDoesNotHoldEventsBack) {
    play({
        {Step::add, 1.0, events({"/r/a"}), events({"/r/a"}), 1.5},
        {Step::add, 1.25, events({"/r/b"}), {}, 1.5},
        // The window's end passed without expire(): pending and new go out together.
        {Step::add, 2.0, events({"/r/c"}), events({"/r/b", "/r/c"}), 2.5},
    });
}

TEST(EventCoalescer, NothingNewNeitherDeliversNorOpensAWindow) {
    play({
        {Step::add, 1.0, {}, {}, std::nullopt},
        {Step::expire, 2.0, {}, {}, std::nullopt},
    });
}

TEST(EventCoalescer, ARepeatedPathKeepsTheStrongerScanRequest) {
    EventCoalescer coalescer(latency);
    // Opens a window until 0.5; without it the next call would deliver at once and leave nothing
    // for expire() to return.
    coalescer.add(events({"/r/x"}), 0);
    coalescer.add({{"/r/a", false}, {"/r/a", true}, {"/r/a", false}}, 0.25);
    const std::vector<FileSystemEvent> expected{{"/r/a", true}};
    EXPECT_EQ(coalescer.expire(0.5), expected);
}

TEST(EventCoalescer, ResetForgetsPendingEventsAndTheWindow) {
    EventCoalescer coalescer(latency);
    coalescer.add(events({"/r/a"}), 0);
    coalescer.add(events({"/r/b"}), 0.25);
    coalescer.reset();
    EXPECT_EQ(coalescer.deadline(), std::nullopt);
    EXPECT_EQ(coalescer.expire(1.0), std::vector<FileSystemEvent>{});
    // 0.375 lies inside the old window, which would have run to 0.5, so immediate delivery shows
    // that the window is gone too.
    EXPECT_EQ(coalescer.add(events({"/r/c"}), 0.375), events({"/r/c"}));
}

} // namespace
} // namespace rede
