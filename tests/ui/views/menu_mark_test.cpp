/*
 * Checks the tray mark by its pixels: its strokes must stand out on light and dark panels, and its
 * red dot must leave the rest alone. Marks are rendered at one and two device pixels per unit,
 * painted over a panel colour, and measured with a contrast ratio. MenuMark's own constants locate
 * strokes and dot, so the sampling follows changes to those constants. The last test reads the
 * same mark back from the window icon used when there is no tray.
 */
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/rede_mark.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/tray_application.hpp"
#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"
#include "ui/views/fake_view_model.hpp"
#include "ui/views/screen_shot.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace rede {
namespace {

// Undoes the sRGB curve per channel before weighting, since the stored values are not proportional
// to light. The weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The lighter colour is always on top, so the order of arguments doesn't matter. Equal colours
// give 1, and black against white gives 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Flattens the mark onto an opaque panel, so translucent edge pixels are judged as they would look
// there.
QImage onPanel(const QImage& mark, const QColor& panel) {
    QImage image(mark.size(), QImage::Format_RGB32);
    image.fill(panel);
    QImage pixels = mark;
    // Otherwise the painter would draw a ratio 2 mark at half its pixel size. Only the local copy
    // is changed.
    pixels.setDevicePixelRatio(1); // compare device pixels
    QPainter(&image).drawImage(QPoint(0, 0), pixels);
    return image;
}

// Panels as desktops draw them: light and dark themes of the common desktops, and the extremes.
const struct {
    const char* name;
    QColor colour;
} panels[] = {
    {"white", QColor(255, 255, 255)},        {"light grey", QColor(0xf6, 0xf5, 0xf4)},
    {"mid light", QColor(0xde, 0xe0, 0xe2)}, {"black", QColor(0, 0, 0)},
    {"dark grey", QColor(0x30, 0x30, 0x30)}, {"slate", QColor(0x31, 0x36, 0x3b)},
    {"mid grey", QColor(0x80, 0x80, 0x80)},
};

TEST(MenuMarkImage, EveryStrokeKeepsAContrastOfThreeToOneOnLightAndDarkPanels) {
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage mark = MenuMark::render(false, ratio);
        for (const auto& panel : panels) {
            SCOPED_TRACE(std::string(panel.name) + " at ×" + std::to_string(ratio));
            const QImage drawn = onPanel(mark, panel.colour);
            // Along each stroke, between its round ends: the best-contrasting pixel of the stroke's cross-section
            // (core or rim) must stand out from the panel, and the core from the rim.
            for (const auto& [y, length] : {std::pair{0.18, 1.0}, std::pair{0.5, 0.62}, std::pair{0.82, 0.82}}) {
                const double centre = (MenuMark::markOrigin.y() + y * 16) * ratio;
                // Two units are left out at both ends, so the middle stroke is sampled from 2 up
                // to 9.16 units right of the origin.
                for (double x = MenuMark::markOrigin.x() + 2; x < MenuMark::markOrigin.x() + length * 18 - 2; x += 1) {
                    double best = 0;
                    double coreAgainstRim = 0;
                    const QColor core(drawn.pixel(int(x * ratio), int(centre)));
                    // Walks across the stroke from rim to rim in steps of half a device pixel at
                    // either ratio, so no pixel row is skipped.
                    for (double dy = -(MenuMark::lineWidth / 2 + MenuMark::rimWidth);
                         dy <= MenuMark::lineWidth / 2 + MenuMark::rimWidth; dy += 0.5 / ratio) {
                        const QColor pixel(drawn.pixel(int(x * ratio), int(centre + dy * ratio)));
                        // Taking the best lets core or rim blend into a panel of its own colour,
                        // as long as the other one stands out.
                        best = std::max(best, contrast(pixel, panel.colour));
                        // The core against itself gives only 1, so reaching 3 needs a rim pixel
                        // clearly different from it.
                        coreAgainstRim = std::max(coreAgainstRim, contrast(pixel, core));
                    }
                    EXPECT_GE(best, 3.0) << "x " << x << " stroke at " << y;
                    EXPECT_GE(coreAgainstRim, 3.0) << "x " << x << " stroke at " << y;
                }
            }
        }
    }
}

TEST(MenuMarkImage, TheDotChangesOnlyItsCornerOnLightAndDarkPanels) {
    // At the tray's size and twice it: the dot shows red where it sits, and
    // the strokes around it draw the same with the dot or without it.
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage off = MenuMark::render(false, ratio);
        const QImage on = MenuMark::render(true, ratio);
        // The dot with its rim and a pixel of smoothing, in device pixels.
        const QRectF corner(MenuMark::dotRect.topLeft() * ratio - QPointF(1, 1) * ratio,
                            MenuMark::dotRect.size() * ratio + QSizeF(2, 2) * ratio);
        const QPoint centre = (MenuMark::dotRect.center() * ratio).toPoint();
        for (const auto& panel : panels) {
            SCOPED_TRACE(std::string(panel.name) + " at ×" + std::to_string(ratio));
            const QImage without = onPanel(off, panel.colour);
            const QImage with = onPanel(on, panel.colour);
            EXPECT_EQ(QColor(with.pixel(centre)), RedePalette::red());
            EXPECT_NE(QColor(without.pixel(centre)), RedePalette::red());
            // Stops after five differing pixels per panel, so a shifted mark doesn't flood the
            // output.
            int changed = 0;
            for (int y = 0; y < with.height() && changed < 5; ++y) {
                for (int x = 0; x < with.width() && changed < 5; ++x) {
                    if (with.pixel(x, y) != without.pixel(x, y) && !corner.intersects(QRectF(x, y, 1, 1))) {
                        ADD_FAILURE() << "the dot changed the pixel at " << x << ", " << y;
                        ++changed;
                    }
                }
            }
        }
    }

    // The pictures, for runs that ask for them: the tray's size and eight
    // times larger, dot off and on, on each panel.
    test::ScreenShot shot(QSize(60 + 220 * 2, 40 + 200 * int(std::size(panels))), QColor(0x50, 0x50, 0x50));
    int row = 0;
    for (const auto& panel : panels) {
        for (int on = 0; on < 2; ++on) {
            const QRect area(20 + on * 240, 20 + row * 200, 220, 190);
            shot.fill(area, panel.colour);
            shot.draw(MenuMark::render(on == 1), area.topLeft() + QPoint(8, 8));
            // Fast scaling keeps hard pixel edges, so single pixels can be judged in the enlarged
            // picture.
            const QImage big = onPanel(MenuMark::render(on == 1, 2), panel.colour)
                                   .scaled(176, 176, Qt::KeepAspectRatio, Qt::FastTransformation);
            shot.draw(big, area.topLeft() + QPoint(40, 8));
        }
        ++row;
    }
    shot.save(QStringLiteral("mark-on-panels"));
}

TEST(MenuMarkImage, WithoutATrayTheWindowCarriesTheMarkAndDot) {
    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information({}, {}, {});
    TrayApplication application(model, clock, information, false);
    // Scales the dot's centre from mark units to the icon's real width, so the check works
    // whatever size the pixmap comes back in.
    const auto dotShown = [&] {
        const QImage icon = application.popover().windowIcon().pixmap(QSize(48, 44)).toImage();
        const QPointF dot = MenuMark::dotRect.center() * (icon.width() / double(MenuMark::width));
        return QColor(icon.pixel(dot.toPoint())) == RedePalette::red();
    };
    ASSERT_FALSE(application.popover().windowIcon().isNull());
    EXPECT_FALSE(dotShown());
    // One waiting task is enough to turn the dot on, but the icon can only follow once publish()
    // signals the change.
    model.taskList = {testing::makeTask("claude:00000001", "waiting_input", clock.now().unixSeconds())};
    model.publish();
    EXPECT_TRUE(dotShown());
    test::saveShot(application.popover().windowIcon().pixmap(QSize(96, 88)).toImage(),
                   QStringLiteral("window-icon-needs-you"));
}

} // namespace
} // namespace rede
