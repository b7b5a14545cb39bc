/*
 * Pins down what the popover, the menu bar mark and the settings page show for given tasks and
 * states. The popover tests cover which body is chosen, which tasks are listed in what order, and
 * the fixed texts; the mark tests cover the attention dot and the geometry of its three strokes;
 * the last test maps source health to words. Everything is a plain function of its arguments, so
 * no test depends on another.
 */
#include "mac/ui/popover_content.hpp"

#include "mac/ui/rede_mark.hpp"
#include "mac/ui/settings_content.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::idsOf;
using testing::makeTask;

// Fixed base time; tasks are placed relative to it, so no result depends on the real clock.
constexpr double now = 1'714'557'600;

TEST(PopoverContent, BodyPrecedence) {
    const std::optional<std::string> code = "123456";
    const std::optional<std::string> invitation = "rede://pair?x";
    const std::optional<std::string> none;
    // The order is code, invitation, settings, board. Here all three inputs are set and the code
    // wins; each later line takes away the current winner to reveal the next one.
    EXPECT_EQ(PopoverContent::body(code, invitation, true), PopoverBody::comparison);
    EXPECT_EQ(PopoverContent::body(code, none, false), PopoverBody::comparison);
    EXPECT_EQ(PopoverContent::body(none, invitation, true), PopoverBody::qr);
    EXPECT_EQ(PopoverContent::body(none, none, true), PopoverBody::settings);
    EXPECT_EQ(PopoverContent::body(none, none, false), PopoverBody::board);
}

TEST(PopoverContent, VisibleTasksDropCursorAndAppendCancelledOnlyWhenExpanded) {
    // The ages make sorting by time alone fail: 00000004 is 90 seconds older than 00000001 yet
    // comes first, because it waits for input. The cursor task is the newest of all and still must
    // not appear.
    const std::vector<RedeTask> tasks{
        makeTask("codex:00000001", "done", now - 10),      makeTask("cursor:00000002", "waiting_input", now),
        makeTask("claude:00000003", "cancelled", now - 5), makeTask("codex:00000004", "waiting_input", now - 100),
        makeTask("codex:00000005", "cancelled", now - 1),
    };
    EXPECT_EQ(idsOf(PopoverContent::visibleTasks(tasks, false)),
              (std::vector<std::string>{"codex:00000004", "codex:00000001"}));
    // Expanding leaves the first two in place and appends the cancelled tasks after them, newest
    // first: 00000005 (1 second old) before 00000003 (5 seconds old), the reverse of the input
    // order.
    EXPECT_EQ(idsOf(PopoverContent::visibleTasks(tasks, true)),
              (std::vector<std::string>{"codex:00000004", "codex:00000001", "codex:00000005", "claude:00000003"}));
    EXPECT_EQ(PopoverContent::cancelledCount(tasks), 2);

    const std::vector<RedeTask> onlyCancelled{makeTask("codex:00000001", "cancelled", now)};
    // With nothing but cancelled tasks the collapsed list is empty, although cancelledCount would
    // still report them.
    EXPECT_TRUE(PopoverContent::visibleTasks(onlyCancelled, false).empty());
    EXPECT_EQ(PopoverContent::visibleTasks(onlyCancelled, true).size(), 1u);
}

TEST(PopoverContent, Texts) {
    EXPECT_EQ(PopoverContent::headerState(true), "iPhone · 推送中");
    EXPECT_EQ(PopoverContent::headerState(false), "等待 iPhone");
    EXPECT_EQ(PopoverContent::cancelledToggle(0), "已取消 0");
    EXPECT_EQ(PopoverContent::cancelledToggle(12), "已取消 12");
    EXPECT_EQ(PopoverContent::commandDetailsRow(true), "显示命令细节");
    EXPECT_EQ(PopoverContent::commandDetailsRow(false), "隐藏命令细节");
}

TEST(MenuMark, NeedsYouDot) {
    struct Case {
        const char* id;
        const char* status;
        bool dot;
    };
    // Two conditions must both hold: the task waits or has failed, and its id does not start with
    // "cursor:". The status is compared with case, so "Failed" counts as an unrecognised status
    // and shows no dot.
    const Case cases[] = {
        {"codex:00000001", "waiting_input", true},   {"claude:00000001", "failed", true},
        {"cursor:00000001", "waiting_input", false}, {"cursor:00000001", "failed", false},
        {"codex:00000001", "cancelled", false},      {"codex:00000001", "queued", false},
        {"codex:00000001", "running", false},        {"codex:00000001", "done", false},
        {"codex:00000001", "unknown", false},        {"codex:00000001", "Failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.status);
        // The tasks are five days old, so the dot must not fade with age.
        const std::vector<RedeTask> tasks{makeTask(c.id, c.status, now - 86400 * 5)};
        EXPECT_EQ(menuMarkNeedsYou(tasks), c.dot);
    }
    EXPECT_FALSE(menuMarkNeedsYou({}));
    EXPECT_EQ(menuMarkLabel(false).toStdString(), "Rede");
    EXPECT_EQ(menuMarkLabel(true).toStdString(), "Rede，有任务需要你");
}

TEST(MenuMark, StrokesOfTheMark) {
    // The strokes scale with the rectangle: their heights are 0.18, 0.5 and 0.82 of 16, and they
    // all start at the left edge and run over 1, 0.62 and 0.82 of 18. That gives 2.88, 8 and 13.12
    // down, and ends at 18, 11.16 and 14.76.
    const QPainterPath path = redeMarkPath(QRectF(0, 0, 18, 16));
    // Has to stop the test on a mismatch, as the loop below indexes elements 0 to 5 without
    // checking.
    ASSERT_EQ(path.elementCount(), 6);
    const std::pair<QPointF, QPointF> strokes[] = {
        {{0, 2.88}, {18, 2.88}}, {{0, 8}, {11.16, 8}}, {{0, 13.12}, {14.76, 13.12}}};
    // A stroke takes two path elements, a move to its start and a line to its end, so stroke i
    // sits at 2i and 2i + 1.
    for (int i = 0; i < 3; ++i) {
        const QPainterPath::Element from = path.elementAt(2 * i);
        const QPainterPath::Element to = path.elementAt(2 * i + 1);
        EXPECT_TRUE(from.isMoveTo());
        EXPECT_TRUE(to.isLineTo());
        EXPECT_NEAR(from.x, strokes[i].first.x(), 1e-9);
        EXPECT_NEAR(from.y, strokes[i].first.y(), 1e-9);
        EXPECT_NEAR(to.x, strokes[i].second.x(), 1e-9);
        EXPECT_NEAR(to.y, strokes[i].second.y(), 1e-9);
    }
}

TEST(SettingsContent, HealthTexts) {
    EXPECT_EQ(SettingsContent::healthText({}, Agent::claude), "未接入");
    // Health is keyed by short source names: Codex is looked up under "x" and Claude under "c".
    // The error under "u" must not leak into either text.
    const SourceHealthMap health{{"x", SourceHealth::ok}, {"c", SourceHealth::permission}, {"u", SourceHealth::error}};
    EXPECT_EQ(SettingsContent::healthText(health, Agent::codex), "日志可读");
    EXPECT_EQ(SettingsContent::healthText(health, Agent::claude), "需要授权");
    // A source that is switched off reads the same as one with no entry at all.
    EXPECT_EQ(SettingsContent::healthText({{"x", SourceHealth::off}}, Agent::codex), "未接入");
    EXPECT_EQ(SettingsContent::healthText({{"c", SourceHealth::error}}, Agent::claude), "读取异常");
    EXPECT_EQ(SettingsContent::chooseTitle(Agent::codex), "选择 Codex 日志目录…");
    EXPECT_EQ(SettingsContent::chooseTitle(Agent::claude), "选择 Claude Code 日志目录…");
}

} // namespace
} // namespace rede
