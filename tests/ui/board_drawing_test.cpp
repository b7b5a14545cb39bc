/*
 * Checks drawing values without opening a window: the colours chosen for a task status and for a
 * style, the rectangles of the LED strip, and the pixels of a generated QR image. The palette,
 * style and LED tests compare returned values, while the QR test reads single pixels, since sharp
 * edges show nowhere else.
 */
#include "mac/ui/qr_image.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/rede_style.hpp"
#include "mac/ui/task_board_leds.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::makeTask;

TEST(RedePalette, StatusColoursAndInactiveStatuses) {
    struct Case {
        const char* status;
        QColor colour;
        bool inactive;
    };
    const Case cases[] = {
        {"running", RedePalette::amber(), false},     {"done", RedePalette::green(), false},
        {"waiting_input", RedePalette::red(), false}, {"failed", RedePalette::red(), false},
        {"queued", RedePalette::muted(), true},       {"cancelled", RedePalette::muted(), true},
        {"unknown", RedePalette::muted(), true},      {"paused", RedePalette::muted(), true},
    };
    // A status the palette has no colour for, such as "paused", is muted and inactive just like
    // "queued", so new statuses do not light up by accident.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const RedeTask task = makeTask("codex:00000001", c.status, 0);
        EXPECT_EQ(RedePalette::status(task), c.colour);
        EXPECT_EQ(RedePalette::isInactive(task), c.inactive);
    }
    EXPECT_EQ(RedePalette::background().name().toStdString(), "#07090d");
    EXPECT_EQ(RedePalette::claude().name().toStdString(), "#d97757");
}

TEST(RedeStyle, Ink) {
    const RedeStyle dark{ColorScheme::dark, false};
    const RedeStyle light{ColorScheme::light, false};
    EXPECT_EQ(dark.ink(), QColor(Qt::white));
    EXPECT_EQ(light.ink(), QColor(Qt::black));
    EXPECT_EQ((RedeStyle{ColorScheme::dark, true}).ink().name().toStdString(), "#c2271b");
    EXPECT_EQ((RedeStyle{ColorScheme::light, true}).ink().name().toStdString(), "#c2271b");
    // QColor stores alpha as an integer, so the value read back is close to 0.6 but need not equal
    // it.
    EXPECT_NEAR(dark.secondaryInk().alphaF(), 0.6, 0.01);
    EXPECT_NEAR(light.secondaryInk().alphaF(), 0.56, 0.01);
}

TEST(TaskBoardLEDs, WindowBarUsesTheCellWidth) {
    // The window is {first, last, total} with rows counted from 1 and both ends included. Ten rows
    // over 300 points make cells of 30, so rows 2 to 4 start at 30 and span three cells, 90
    // points.
    EXPECT_EQ(TaskBoardLEDs::windowBar({2, 4, 10}, 300, 10), QRectF(30, 7, 90, 1));
    EXPECT_EQ(TaskBoardLEDs::windowBar({1, 3, 10}, 300, 10), QRectF(0, 7, 90, 1));
    EXPECT_FALSE(TaskBoardLEDs::windowBar({0, 0, 0}, 300, 0));
    EXPECT_TRUE(TaskBoardLEDs::ledRects(300, 0).empty());
    const auto leds = TaskBoardLEDs::ledRects(300, 10);
    ASSERT_EQ(leds.size(), 10u);
    // Neighbouring LEDs are 3 points apart and the last one ends exactly at the strip's right
    // edge.
    EXPECT_DOUBLE_EQ(leds[1].left() - leds[0].right(), 3);
    EXPECT_DOUBLE_EQ(leds.back().right(), 300);
}

TEST(QRImage, ModulesQuietZoneAndSharpEdges) {
    const auto image = QRImage::make("rede://pair?v=1&k=abc");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), image->height());
    EXPECT_EQ(image->width() % 8, 0);
    // A module is 8 pixels wide, and 4 quiet modules on either side account for the 8 taken off. A
    // side of 232 pixels would be 29 modules, 21 of them the code.
    const int modules = image->width() / 8 - 8;
    EXPECT_EQ((modules - 21) % 4, 0); // a QR version's side: 21 + 4k modules
    // The quiet zone is white; the finder pattern's corner starts right after it, black and unsmoothed.
    EXPECT_EQ(image->pixel(31, 31), qRgb(255, 255, 255));
    EXPECT_EQ(image->pixel(32, 32), qRgb(0, 0, 0));
    // Row 40 lies in the second module row of the code and crosses both quiet zones; a smoothed
    // edge would show up as grey.
    for (int x = 0; x < image->width(); ++x) {
        const QRgb pixel = image->pixel(x, 40);
        EXPECT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x;
    }
    EXPECT_FALSE(QRImage::make(""));
}

} // namespace
} // namespace rede
