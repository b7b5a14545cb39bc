/*
 * Checks the board's small widgets one at a time, with no popover or controller around them. The
 * counts widget is fed a presentation and an optional inventory and read back as four numbers and
 * its accessible texts. The LED strip is rendered into an image and its pixels are compared with
 * the palette, and the row widget is asked for the texts it would draw.
 */
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/task_board_counts.hpp"
#include "mac/ui/task_board_leds.hpp"
#include "mac/ui/task_row_widget.hpp"
#include "support/task_builder.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::makeTask;

TEST(TaskBoardCounts, PresentationOrInventory) {
    TaskBoardCounts counts;
    EXPECT_EQ(counts.values(), (std::array<std::int64_t, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(counts.accessibleDescription().isEmpty());

    const TaskListPresentation presentation({makeTask("codex:00000001", "failed", 0),
                                             makeTask("codex:00000002", "cancelled", 0),
                                             makeTask("codex:00000003", "paused", 0)});
    // With no inventory the numbers come from the presentation: failed counts in the first slot
    // and paused in the last, so three tasks give 1, 0, 0, 1.
    counts.setCounts(presentation, std::nullopt);
    EXPECT_EQ(counts.values(), (std::array<std::int64_t, 4>{1, 0, 0, 1})); // the cancelled task shows nowhere
    EXPECT_EQ(counts.accessibleName().toStdString(), "1 需要我，0 运行中，0 已完成，1 其他");

    // A given inventory replaces the counts from the listed tasks. Its first four numbers are
    // shown, and the fifth, 9, reaches none of them.
    counts.setCounts(presentation, TaskInventory{2, 1, 40, 3, 9});
    EXPECT_EQ(counts.values(), (std::array<std::int64_t, 4>{2, 1, 40, 3}));
    EXPECT_EQ(counts.accessibleDescription().toStdString(), "数字为 Mac 上的全部任务");
}

TEST(TaskBoardLEDs, HollowForInactiveTasksFilledOtherwise) {
    const char* statuses[] = {"running", "waiting_input", "done", "failed", "queued", "unknown", "cancelled", "paused"};
    std::vector<RedeTask> tasks;
    for (const char* status : statuses) {
        tasks.push_back(makeTask("codex:00000001", status, 0));
        tasks.back().id += status; // distinct ids
    }
    TaskBoardLEDs leds;
    leds.resize(316, 8);
    leds.setTasks(tasks);
    leds.setWindows({TaskVisibleRange{0, 0, 0}});
    QImage image(leds.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    // The black fill therefore survives wherever the strip paints nothing, which the hollow LEDs
    // below rely on.
    leds.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // no window background

    const auto rects = TaskBoardLEDs::ledRects(316, tasks.size());
    // Colours for the first four statuses, in the order of the statuses array; reordering either
    // one breaks the pairing.
    const QColor filled[] = {RedePalette::amber(), RedePalette::red(), RedePalette::green(), RedePalette::red()};
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(statuses[i]);
        const QPoint centre = rects[i].center().toPoint();
        if (i < 4) {
            EXPECT_EQ(QColor(image.pixel(centre)), filled[i]);
        } else {
            EXPECT_EQ(QColor(image.pixel(centre)), QColor(Qt::black));           // no fill
            EXPECT_EQ(QColor(image.pixel(centre.x(), 0)), RedePalette::muted()); // a muted border
        }
    }
    // No window bar for a window without rows.
    for (int x = 0; x < image.width(); ++x) {
        EXPECT_EQ(QColor(image.pixel(x, 7)), QColor(Qt::black));
    }
}

TEST(TaskRowWidget, LineBreaksInOutsideTextsShowAsSpaces) {
    // A prompt or step that spans lines is drawn on one line with its words still apart.
    RedeTask task = makeTask("codex:00000001", "waiting_input", 1'714'557'600);
    task.title = "Fix\tthe build";
    task.waiting = Waiting{Waiting::Kind::permission, "line one\nline two\r\nthree\u2028four"};
    TaskRowWidget row;
    row.setContent(TaskRowContent{task, 0, true, std::nullopt, 0, true}, Date::fromUnix(1'714'557'600));
    // Each break character becomes one space, so "\r\n" leaves two between "two" and "three".
    EXPECT_EQ(row.detailText().toStdString(), "line one line two  three four");
    EXPECT_EQ(row.titleText().toStdString().find('\t'), std::string::npos);
}

} // namespace
} // namespace rede
