/*
 * Checks that the tray application's windows can be worked from the keyboard alone. The fixture
 * runs a TrayApplication over the fake view model; tests open the popover or the settings window,
 * focus a widget, send keys and then look at the recorded calls, the visible body or the pixels.
 * Focus needs an active window, so the window is activated before keys are sent. A short wait
 * after each press lets animated buttons act.
 */
#include "mac/ui/hover_menu_button.hpp"
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/mac_settings.hpp"
#include "mac/ui/task_board_scroll.hpp"
#include "mac/ui/task_row_widget.hpp"
#include "mac/ui/tray_application.hpp"
#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"
#include "ui/views/fake_view_model.hpp"
#include "ui/views/screen_shot.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace rede {
namespace {

using testing::makeTask;

class Keyboard : public ::testing::Test {
protected:
    Keyboard() : clock(1000, Date::fromUnix(1'714'557'600)) {}

    // Ids count up from 1 in hexadecimal, so the tenth task is "codex:0000000a", and each task is
    // one second older than the one before it.
    void fillBoard(int count) {
        for (int i = 0; i < count; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "codex:%08x", i + 1);
            model.taskList.push_back(makeTask(id, "running", clock.now().unixSeconds() - i));
        }
        model.publish();
    }
    // Opens the popover as a click on the icon would, with the keyboard's focus in it.
    MacPopover& open() {
        application.placePopover(QRect(1500, 4, 24, 24), QRect(0, 32, 1600, 968));
        application.popover().show();
        QApplication::setActiveWindow(&application.popover());
        // Lets the pending show and activation events arrive before a test sets focus or reads the
        // layout.
        QApplication::processEvents();
        return application.popover();
    }
    // Null when the name is unknown or the widget is of another type; most menu rows can rely on
    // the default type.
    template <typename T = HoverMenuButton>
    T* row(const char* name) {
        return application.popover().findChild<T*>(QString::fromUtf8(name));
    }
    // The footer's visible range, as "first–last/count".
    std::string footer() { return row<QLabel>("footer-range")->text().toStdString(); }
    TaskBoardScroll& scroll() { return *application.popover().findChild<TaskBoardScroll*>(); }
    static void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(widget, key, modifiers);
        QTest::qWait(200); // a pressed button runs after its short press animation
    }

    // The application is handed the clock, model and information, so it is declared last and
    // destroyed first.
    test::ManualClock clock;
    test::FakeViewModel model;
    ReleaseInformation information{{}, {}, {}};
    // The final true stands for a desktop with a tray; the test without one passes false.
    TrayApplication application{model, clock, information, true};
};

TEST_F(Keyboard, ReturnAndEnterRunTheFocusedMenuRowAsSpaceDoes) {
    MacPopover& popover = open();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Case cases[] = {{Qt::Key_Return, Qt::NoModifier, "Return"},
                          {Qt::Key_Enter, Qt::NoModifier, "Enter"},
                          {Qt::Key_Enter, Qt::KeypadModifier, "the keypad's Enter"},
                          {Qt::Key_Space, Qt::NoModifier, "Space"}};
    for (const auto& [key, modifiers, name] : cases) {
        SCOPED_TRACE(name);
        // Cleared per key so that the comparison proves exactly one call for this press.
        model.calls.clear();
        press(row("menu-pair"), key, modifiers);
        EXPECT_EQ(model.calls, std::vector<std::string>{"openPairing qr"});

        press(row("menu-settings"), key, modifiers);
        ASSERT_TRUE(popover.body() == PopoverBody::settings);
        press(row("menu-back"), key, modifiers);
        EXPECT_FALSE(popover.body() == PopoverBody::settings);
    }
    // The plain buttons of the board too, where no default button takes Return.
    for (const auto modifiers : {Qt::NoModifier, Qt::KeypadModifier}) {
        // The first pass leaves the settings open, so the second has to return to the board, where
        // this button is.
        popover.setSettingsShown(false);
        auto* chooseLogs = row<QPushButton>("empty-settings");
        chooseLogs->setFocus(Qt::TabFocusReason);
        press(chooseLogs, modifiers == Qt::NoModifier ? Qt::Key_Return : Qt::Key_Enter, modifiers);
        EXPECT_TRUE(popover.body() == PopoverBody::settings);
    }
}

TEST_F(Keyboard, FocusIsDrawnOnMenuRows) {
    open();
    HoverMenuButton* pair = row("menu-pair");
    EXPECT_EQ(pair->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    const QImage plain = pair->grab().toImage();
    pair->setFocus(Qt::TabFocusReason);
    // Without real focus the two pictures would match for the wrong reason, so the test stops
    // here.
    ASSERT_TRUE(pair->hasFocus());
    const QImage focused = pair->grab().toImage();
    EXPECT_NE(plain, focused);
    // Its outline reaches the row's edge, where the title never draws.
    EXPECT_NE(plain.pixelColor(0, focused.height() / 2), focused.pixelColor(0, focused.height() / 2));

    test::ScreenShot shot(QSize(400, application.popover().height() + 20), QColor(0x30, 0x30, 0x30));
    application.popover().move(8, 10);
    shot.draw(application.popover());
    shot.save(QStringLiteral("keyboard-focus-menu-row"));
}

TEST_F(Keyboard, TheFocusedListShowsItsFocusAndIsNamedForScreenReaders) {
    // More rows than the popover can show at once, so the list really scrolls.
    fillBoard(40);
    open();
    QScrollArea* list = scroll().scrollArea();
    EXPECT_EQ(list->accessibleName().toStdString(), "任务列表");
    EXPECT_EQ(list->objectName().toStdString(), "task-board-scroll");
    // Focus is parked on a menu row first, so the plain picture can't already contain the list's
    // outline.
    row("menu-pair")->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage plain = scroll().grab().toImage();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    QApplication::processEvents();
    const QImage focused = scroll().grab().toImage();
    EXPECT_NE(plain, focused);
    // The outline runs along the list's edge, over the rows.
    EXPECT_NE(plain.pixelColor(1, plain.height() / 2), focused.pixelColor(1, focused.height() / 2));
}

TEST_F(Keyboard, EscapeClosesThePopoverAndHomeAndEndMoveTheList) {
    fillBoard(40);
    MacPopover& popover = open();
    // Home and End are sent to this menu row and still have to move the list, which doesn't have
    // the focus.
    row("menu-pair")->setFocus(Qt::TabFocusReason);
    // The keypad's, with NumLock off, too.
    // The footer's rows are the ones drawn in the list's viewport, each of them wholly.
    const auto expectRowsInView = [&] {
        // "first–last/count": the footer's rows.
        const std::string shown = footer();
        const auto dash = shown.find("–");
        const std::int64_t first = std::stoll(shown.substr(0, dash));
        // The dash takes several bytes in UTF-8, so its full size is skipped. stoll stops at the
        // slash: "33–40/40" gives 33 and 40, which means 8 rows.
        const std::int64_t last = std::stoll(shown.substr(dash + std::string_view("–").size()));
        QWidget* viewport = scroll().scrollArea()->viewport();
        std::int64_t inside = 0;
        for (TaskRowWidget* widget : scroll().rowWidgets()) {
            const QRect where(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            // contains() needs the whole rectangle, so a row cut off at the viewport's edge
            // doesn't count.
            inside += widget->isVisible() && viewport->rect().contains(where) ? 1 : 0;
        }
        EXPECT_EQ(inside, last - first + 1) << shown;
    };
    for (const auto modifiers : {Qt::NoModifier, Qt::KeypadModifier}) {
        press(row("menu-pair"), Qt::Key_End, modifiers);
        // End must reach the very last row, with the footer reading 40 of 40.
        EXPECT_TRUE(footer().ends_with("–40/40")) << footer();
        expectRowsInView();
        press(row("menu-pair"), Qt::Key_Home, modifiers);
        EXPECT_TRUE(footer().starts_with("1–")) << footer();
        expectRowsInView();
    }

    // Sent to the row, not the window, so Escape has to work from a focused child as well.
    press(row("menu-pair"), Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
}

TEST(KeyboardWithoutATray, EscapeLeavesTheWindowOpen) {
    test::ManualClock clock;
    test::FakeViewModel model;
    const ReleaseInformation information({}, {}, {});
    TrayApplication application(model, clock, information, false);
    QTest::keyClick(&application.popover(), Qt::Key_Escape);
    // Without a tray the window is visible from the start, with no call to show() here, and Escape
    // must not hide it.
    EXPECT_TRUE(application.popover().isVisible());
}

TEST_F(Keyboard, ReturnPressesTheFocusedButtonOfTheSettingsWindow) {
    application.showSettings();
    auto* remove = application.settingsWindow().findChild<QPushButton*>(QStringLiteral("remove-claude"));
    ASSERT_NE(remove, nullptr);
    QApplication::setActiveWindow(&application.settingsWindow());
    remove->setFocus(Qt::TabFocusReason);
    press(remove, Qt::Key_Return);
    // The whole list is compared, so Return must trigger the button once and nothing else.
    EXPECT_EQ(model.calls, std::vector<std::string>{"removeDirectory claude"});
}

} // namespace
} // namespace rede
