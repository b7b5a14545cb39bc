#include "mac/ui/hover_menu_button.hpp"
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/popover_placement.hpp"
#include "mac/ui/rede_mark.hpp"
#include "mac/ui/tray_application.hpp"
#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"
#include "ui/views/fake_view_model.hpp"
#include "ui/views/screen_shot.hpp"

#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::makeTask;

constexpr int panel = 32;

// A screen with one panel along `edge` and a tray icon on it near the panel's far end.
struct Desk {
    const char* name;
    PanelEdge edge;
    QSize screen;

    QRect panelRect() const {
        switch (edge) {
        case PanelEdge::top:
            return {0, 0, screen.width(), panel};
        case PanelEdge::bottom:
            return {0, screen.height() - panel, screen.width(), panel};
        case PanelEdge::left:
            return {0, 0, panel, screen.height()};
        case PanelEdge::right:
            return {screen.width() - panel, 0, panel, screen.height()};
        }
        return {};
    }
    QRect available() const {
        switch (edge) {
        case PanelEdge::top:
            return {0, panel, screen.width(), screen.height() - panel};
        case PanelEdge::bottom:
            return {0, 0, screen.width(), screen.height() - panel};
        case PanelEdge::left:
            return {panel, 0, screen.width() - panel, screen.height()};
        case PanelEdge::right:
            return {0, 0, screen.width() - panel, screen.height()};
        }
        return {};
    }
    QRect icon() const {
        const QRect bar = panelRect();
        const bool horizontal = edge == PanelEdge::top || edge == PanelEdge::bottom;
        return horizontal ? QRect(bar.right() - 100, bar.top() + 4, 24, 24)
                          : QRect(bar.left() + 4, bar.bottom() - 100, 24, 24);
    }
};

const Desk desks[] = {
    {"top", PanelEdge::top, {1600, 1000}},
    {"bottom", PanelEdge::bottom, {1600, 1000}},
    {"left", PanelEdge::left, {1600, 1000}},
    {"right", PanelEdge::right, {1600, 1000}},
};

TEST(PopoverPlacement, OpensBesideTheIconAwayFromItsPanelAndOnScreen) {
    const QSize size(384, 776);
    struct Case {
        const char* name;
        QRect icon;
        QRect available;
        QSize size;
        PanelEdge edge;
        QPoint origin;
    };
    const Case cases[] = {
        {"top panel", {1000, 4, 24, 24}, {0, 32, 1600, 968}, size, PanelEdge::top, {1011 - 192, 32}},
        {"bottom panel", {1000, 972, 24, 24}, {0, 0, 1600, 968}, size, PanelEdge::bottom, {1011 - 192, 972 - 4 - 776}},
        {"left panel", {4, 100, 24, 24}, {32, 0, 1568, 1000}, size, PanelEdge::left, {32, 100}},
        {"right panel", {1572, 100, 24, 24}, {0, 0, 1568, 1000}, size, PanelEdge::right, {1572 - 4 - 384, 100}},
        // Low on a side panel: pushed up so the whole popover shows.
        {"left panel, icon low", {4, 900, 24, 24}, {32, 0, 1568, 1000}, size, PanelEdge::left, {32, 1000 - 776}},
        // Near the screen's corner: pushed inside.
        {"top panel, icon at the corner",
         {1590, 4, 24, 24},
         {0, 32, 1600, 968},
         size,
         PanelEdge::top,
         {1600 - 384, 32}},
        // A panel that reserves no space: the icon lies inside the area, by its nearest edge.
        {"bottom panel without struts",
         {1000, 972, 24, 24},
         {0, 0, 1600, 1000},
         size,
         PanelEdge::bottom,
         {1011 - 192, 972 - 4 - 776}},
        // Taller than the area: its top stays on screen, where the header and the list begin.
        {"taller than the screen", {1300, 740, 24, 24}, {0, 0, 1366, 736}, size, PanelEdge::bottom, {1366 - 384, 0}},
        // Panels that reserve no space (no window manager): in the screen's corner the icon's shape tells the
        // panel (a tray host makes icons as thick as its panel); elsewhere a side panel's icon is clearly nearer
        // the side.
        {"corner, bottom panel without struts",
         {1577, 969, 22, 30},
         {0, 0, 1600, 1000},
         size,
         PanelEdge::bottom,
         {1600 - 384, 969 - 4 - 776}},
        {"corner, left panel without struts",
         {1, 977, 30, 22},
         {0, 0, 1600, 1000},
         size,
         PanelEdge::left,
         {35, 1000 - 776}},
        {"corner, square icon",
         {1576, 976, 24, 24},
         {0, 0, 1600, 1000},
         size,
         PanelEdge::bottom,
         {1600 - 384, 976 - 4 - 776}},
        {"right panel without struts",
         {1573, 500, 24, 24},
         {0, 0, 1600, 1000},
         size,
         PanelEdge::right,
         {1573 - 4 - 384, 1000 - 776}},
        {"left panel without struts, icon at the top",
         {4, 40, 24, 24},
         {0, 0, 1600, 1000},
         size,
         PanelEdge::left,
         {32, 40}},
        // The pointer in place of an unknown icon.
        {"pointer at the top", {700, 10, 1, 1}, {0, 32, 1600, 968}, size, PanelEdge::top, {700 - 192, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panelEdge(c.icon, c.available), c.edge);
        EXPECT_EQ(popoverOrigin(c.icon, c.available, c.size), c.origin);
    }
}

class TrayPlacement : public ::testing::Test {
protected:
    TrayPlacement() : clock(1000, Date::fromUnix(1'714'557'600)) {}

    void fillBoard(int count) {
        model.taskList.clear();
        for (int i = 0; i < count; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "codex:%08x", i + 1);
            model.taskList.push_back(
                makeTask(id, i % 3 == 0 ? "waiting_input" : "running", clock.now().unixSeconds() - i));
        }
        model.publish();
    }
    // Where the menu row `name` lies on the screen.
    static QRect menuRow(TrayApplication& application, const char* name) {
        auto* row = application.popover().findChild<HoverMenuButton*>(QString::fromUtf8(name));
        return QRect(row->mapToGlobal(QPoint(0, 0)), row->size());
    }
    void open(TrayApplication& application, const Desk& desk) {
        application.placePopover(desk.icon(), desk.available());
        application.popover().show();
        QApplication::processEvents();
    }
    void shoot(TrayApplication& application, const Desk& desk, const QString& name) {
        test::ScreenShot shot(desk.screen, QColor(0x3a, 0x4a, 0x5a));
        shot.fill(desk.panelRect(), QColor(0x20, 0x20, 0x20));
        shot.draw(MenuMark::render(application.needsYou()), desk.icon().topLeft());
        shot.draw(application.popover());
        shot.save(name);
    }

    test::ManualClock clock;
    test::FakeViewModel model;
    ReleaseInformation information{{}, {}, {}};
};

TEST_F(TrayPlacement, MeasuresTheBoardItWillShowNotTheOneLastShown) {
    // Both orders: the board filled or emptied while the popover was closed.
    for (const auto& [before, after] : {std::pair{0, 40}, std::pair{40, 0}}) {
        for (const Desk& desk : desks) {
            SCOPED_TRACE(std::string(desk.name) + (after > 0 ? ", filled while closed" : ", emptied while closed"));
            fillBoard(before);
            TrayApplication application(model, clock, information, true);
            open(application, desk);
            application.popover().hide();
            fillBoard(after);
            open(application, desk);

            MacPopover& popover = application.popover();
            const QRect frame = popover.geometry();
            EXPECT_EQ(frame.size(), popover.sizeHint());
            EXPECT_TRUE(desk.available().contains(frame)) << frame.y() << " " << frame.height();
            EXPECT_TRUE(desk.available().contains(menuRow(application, "menu-quit")));
            const QRect icon = desk.icon();
            switch (desk.edge) {
            case PanelEdge::top:
                EXPECT_EQ(frame.top(), icon.bottom() + 1 + 4);
                break;
            case PanelEdge::bottom:
                EXPECT_EQ(frame.bottom() + 1, icon.top() - 4);
                break;
            case PanelEdge::left:
                EXPECT_EQ(frame.left(), icon.right() + 1 + 4);
                break;
            case PanelEdge::right:
                EXPECT_EQ(frame.right() + 1, icon.left() - 4);
                break;
            }
            shoot(application, desk, QStringLiteral("placement-%1-%2").arg(desk.name, after > 0 ? "full" : "empty"));
        }
    }
}

TEST_F(TrayPlacement, SmallScreensShrinkTheListSoEveryMenuRowStaysOnScreen) {
    const Desk small{"small", PanelEdge::bottom, {1366, 768}};
    fillBoard(40);
    TrayApplication application(model, clock, information, true);
    open(application, small);
    MacPopover& popover = application.popover();
    EXPECT_TRUE(small.available().contains(popover.geometry()));
    EXPECT_LT(popover.currentListHeightForTesting(), MacPopover::listHeight) << popover.height();
    EXPECT_GE(popover.currentListHeightForTesting(), MacPopover::minimumListHeight);
    EXPECT_TRUE(small.available().contains(menuRow(application, "menu-quit")));
    shoot(application, small, QStringLiteral("small-screen-1366x768-board"));

    // The settings, taller than the board there, refit while open.
    popover.setSettingsShown(true);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(small.available().contains(popover.geometry())) << popover.geometry().height();
    EXPECT_TRUE(small.available().contains(menuRow(application, "menu-back")));
    shoot(application, small, QStringLiteral("small-screen-1366x768-settings"));

    // Where the sizes fit, they are kept.
    popover.setSettingsShown(false);
    open(application, desks[1]);
    EXPECT_EQ(popover.currentListHeightForTesting(), MacPopover::listHeight);
}

TEST_F(TrayPlacement, AnAutohidePanelIsNotCoveredOnASmallScreen) {
    // The panel reserves no space: the available area is the whole screen, the icon inside it.
    const QRect screen(0, 0, 1366, 768);
    fillBoard(40);
    TrayApplication application(model, clock, information, true);
    MacPopover& popover = application.popover();
    for (const QRect& icon : {QRect(1266, 740, 24, 24), QRect(1266, 4, 24, 24)}) {
        SCOPED_TRACE(icon.top() > 384 ? "bottom" : "top");
        application.placePopover(icon, screen);
        popover.show();
        QApplication::processEvents();
        const QRect frame = popover.geometry();
        EXPECT_TRUE(screen.contains(frame));
        EXPECT_FALSE(frame.intersects(icon.adjusted(0, -3, 0, 3)));
        if (icon.top() > 384) {
            EXPECT_EQ(frame.bottom() + 1, icon.top() - 4);
        } else {
            EXPECT_EQ(frame.top(), icon.bottom() + 1 + 4);
        }
        EXPECT_TRUE(screen.contains(menuRow(application, "menu-quit")));
        popover.hide();
    }
}

TEST_F(TrayPlacement, WithoutATrayTheWindowFitsItsScreenAndStaysWhenItLosesFocus) {
    fillBoard(40);
    TrayApplication application(model, clock, information, false);
    MacPopover& window = application.popover();
    const int available = window.screen()->availableGeometry().height();
    // The offscreen screen is smaller than the full board; the title bar needs its share too.
    ASSERT_LT(available, 776 + 48);
    EXPECT_LE(window.height(), available - 48);
    EXPECT_LT(window.currentListHeightForTesting(), MacPopover::listHeight);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    EXPECT_TRUE(window.isVisible());
}

// Every height the popover window takes, from its first map on.
class HeightsTaken final : public QObject {
public:
    HeightsTaken() { QApplication::instance()->installEventFilter(this); }
    std::vector<int> heights;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* popover = qobject_cast<MacPopover*>(watched);
        if (popover != nullptr && popover->isVisible() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            heights.push_back(popover->height());
        }
        return false;
    }
};

TEST_F(TrayPlacement, WithoutATrayTheWindowStaysWhollyOnScreenWhenTasksArrive) {
    // Tasks arrive once the window shows the empty board; the window manager
    // placed that small window low on the screen.
    fillBoard(0);
    HeightsTaken taken;
    TrayApplication application(model, clock, information, false);
    MacPopover& window = application.popover();
    const QRect available = window.screen()->availableGeometry();
    const int fitted = available.height() - 48;
    window.move(available.left() + 30, available.top() + available.height() - window.frameGeometry().height() - 10);
    QApplication::processEvents();

    fillBoard(40);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().y() << "+" << window.height();
    EXPECT_TRUE(available.contains(menuRow(application, "menu-quit")));
    EXPECT_EQ(window.x(), available.left() + 30);
    // Never mapped taller than it fits, not even for a moment.
    ASSERT_FALSE(taken.heights.empty());
    for (const int height : taken.heights) {
        EXPECT_LE(height, fitted);
    }

    // A taller body (the inline settings) is kept on screen too.
    window.setSettingsShown(true);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().y() << "+" << window.height();
}

} // namespace
} // namespace rede
