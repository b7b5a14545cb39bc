/*
 * Checks how the application object ties the tray icon, the popover and the settings window to the
 * model. Each test builds one on a fake model and a manual clock, with the last constructor
 * argument deciding whether there is a tray. Task changes go in through publish() and come out as
 * needsYou() and the icon's tooltip.
 */
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/mac_settings.hpp"
#include "mac/ui/tray_application.hpp"
#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"
#include "ui/views/fake_view_model.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::makeTask;

// With no icon to open it from, the popover has to be visible at once and keep its window frame.
TEST(TrayApplication, WithoutATrayThePopoverIsAnOrdinaryWindowShownAtStart) {
    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information({}, {}, {});
    TrayApplication application(model, clock, information, false);
    EXPECT_EQ(application.tray(), nullptr);
    EXPECT_TRUE(application.popover().isVisible());
    EXPECT_FALSE(application.popover().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(application.settingsWindow().size(), QSize(400, 600));
}

TEST(TrayApplication, SettingsWindowFollowsTheDesktopScheme) {
    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information({}, {}, {});
    // The palette belongs to the whole process, so it is saved here and put back at the end for
    // the tests that follow.
    const QPalette original = QApplication::palette();
    QApplication::setPalette(QPalette(QColor(240, 240, 240)));
    {
        // The inner block destroys the application before the original palette returns.
        TrayApplication application(model, clock, information, false);
        EXPECT_EQ(application.settings().style().ink(), QColor(Qt::black));
        QApplication::setPalette(QPalette(QColor(40, 40, 40)));
        // Lets posted events, the palette change among them, reach the widgets before the ink is
        // read again.
        QApplication::processEvents();
        EXPECT_EQ(application.settings().style().ink(), QColor(Qt::white));
        EXPECT_EQ(application.settings().window(), &application.settingsWindow());
    }
    QApplication::setPalette(original);
}

TEST(TrayApplication, MarkFollowsTheTasks) {
    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information({}, {}, {});
    TrayApplication application(model, clock, information, true);
    ASSERT_NE(application.tray(), nullptr);
    EXPECT_FALSE(application.popover().isVisible()); // opens from the icon
    EXPECT_EQ(application.tray()->toolTip().toStdString(), "Rede");

    const double now = clock.now().unixSeconds();
    // Three days old, 259200 seconds before the clock's now, and a failed task still asks for
    // attention.
    model.taskList = {makeTask("codex:00000001", "failed", now - 86400 * 3)};
    model.publish();
    EXPECT_TRUE(application.needsYou());
    EXPECT_EQ(application.tray()->toolTip().toStdString(), "Rede，有任务需要你");

    // Neither a cursor task waiting for input nor a finished codex task may raise the mark, and
    // the earlier failure is gone because the list is replaced.
    model.taskList = {makeTask("cursor:00000001", "waiting_input", now), makeTask("codex:00000001", "done", now)};
    model.publish();
    EXPECT_FALSE(application.needsYou());
    EXPECT_EQ(application.tray()->toolTip().toStdString(), "Rede");

    // The same call opens and closes the popover. With a tray it is frameless, unlike in the first
    // test.
    application.togglePopover();
    EXPECT_TRUE(application.popover().isVisible());
    EXPECT_TRUE(application.popover().windowFlags().testFlag(Qt::FramelessWindowHint));
    application.togglePopover();
    EXPECT_FALSE(application.popover().isVisible());
}

} // namespace
} // namespace rede
