/*
 * Drives a real MacPopover from a fake view model and a manual clock, then reads the result off
 * its child widgets, found by object name or type. A test typically sets the model's fields, calls
 * publish() and checks visibility, texts, geometry or grabbed pixels. The fixture builds the
 * popover on first use, so state published before that must be picked up at construction, while
 * later changes reach the open widget. The last test needs no popover and checks pixels of the
 * rendered menu mark.
 */
#include "mac/ui/hover_menu_button.hpp"
#include "mac/ui/mac_popover.hpp"
#include "mac/ui/rede_mark.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/task_board_counts.hpp"
#include "mac/ui/task_board_scroll.hpp"
#include "mac/ui/task_row_widget.hpp"
#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"
#include "ui/views/fake_view_model.hpp"
#include "ui/views/screen_shot.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace rede {
namespace {

using testing::makeTask;

class PopoverView : public ::testing::Test {
protected:
    // The clock starts at a fixed moment and moves only when a test advances it, so expected times
    // such as "02:30" are exact.
    PopoverView() : clock(1000, Date::fromUnix(1'714'557'600)) {}

    // Builds and shows the popover on the first call and returns the same one afterwards. The
    // other helpers go through here, so calling any of them first also creates it.
    MacPopover& popover() {
        if (!popover_) {
            popover_ = std::make_unique<MacPopover>(model, clock, information, nullptr, [this] { ++quits; });
            popover_->show();
        }
        return *popover_;
    }
    // findChild gives null when no descendant has both this name and type T; callers that
    // dereference the result at once rely on the widget existing even while its body is hidden.
    template <typename T>
    T* child(const char* name) {
        return popover().findChild<T*>(QString::fromUtf8(name));
    }
    TaskBoardScroll& scroll() { return *popover().findChild<TaskBoardScroll*>(); }
    // isVisibleTo asks whether the widget would show if the popover did, so hidden parents count
    // but the popover's own state does not. A name that finds nothing counts as not shown.
    bool shown(const char* name) {
        QWidget* widget = child<QWidget>(name);
        return widget != nullptr && widget->isVisibleTo(&popover());
    }
    // Timestamps are taken back from the manual clock, so a smaller `secondsAgo` makes a more
    // recent task.
    RedeTask task(const char* id, const char* status, double secondsAgo = 10) {
        return makeTask(id, status, clock.now().unixSeconds() - secondsAgo);
    }

    test::ManualClock clock;
    test::FakeViewModel model;
    ReleaseInformation information{{}, {}, {}};
    // Raised by the quit callback handed to the popover, so a test can count quit requests without
    // ending the process.
    int quits = 0;
    // Declared last and so destroyed first, while the model, clock and release information it was
    // built with still exist.
    std::unique_ptr<MacPopover> popover_;
};

TEST_F(PopoverView, OneBodyAtATimeAndMenuRowsOnlyOnTheBoard) {
    struct Case {
        std::optional<std::string> code;
        std::optional<std::string> invitation;
        bool settings;
        const char* body;
    };
    // Rows run from highest to lowest precedence: a comparison code beats an invitation, an
    // invitation beats the settings, and the board shows when none of them is set. The first row
    // sets all three to prove the code wins.
    const Case cases[] = {
        {"123456", "rede://pair?x", true, "comparison-panel"},
        {std::nullopt, "rede://pair?x", true, "qr-panel"},
        {std::nullopt, std::nullopt, true, "settings-body"},
        {std::nullopt, std::nullopt, false, "task-board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        model.code = c.code;
        model.invitationText = c.invitation;
        popover().setSettingsShown(c.settings);
        model.publish();
        for (const char* body : {"comparison-panel", "qr-panel", "settings-body", "task-board"}) {
            EXPECT_EQ(shown(body), std::string(body) == c.body) << body;
        }
        const bool board = std::string(c.body) == "task-board";
        for (const char* row : {"menu-pair", "menu-details", "menu-settings", "menu-quit", "status-line"}) {
            EXPECT_EQ(shown(row), board) << row;
        }
    }
    // The settings come back when a pairing ends while they were open.
    model.code = "654321";
    // No publish() here: setSettingsShown alone must make the popover take up the new code, and
    // the code still outranks the settings just asked for.
    popover().setSettingsShown(true);
    EXPECT_EQ(popover().body(), PopoverBody::comparison);
    EXPECT_EQ(child<QLabel>("comparison-code")->text().toStdString(), "654321");
    // The settings request was remembered underneath the comparison. The last case left the
    // invitation unset, so removing the code uncovers the settings and not the board.
    model.code.reset();
    model.publish();
    EXPECT_TRUE(shown("settings-body"));
}

TEST_F(PopoverView, PairingPanelsCallTheController) {
    model.code = "123456";
    model.statusText = "等待 iPhone 数字比对";
    model.publish();
    EXPECT_EQ(child<QLabel>("comparison-status")->text().toStdString(), "等待 iPhone 数字比对");
    child<QPushButton>("comparison-differ")->click();
    child<QPushButton>("comparison-match")->click();
    // The fake only records calls, so the test ends the comparison itself; the code would
    // otherwise keep hiding the QR panel that the next two clicks belong to.
    model.code.reset();
    model.invitationText = "rede://pair?v=1";
    model.publish();
    child<QPushButton>("qr-comparison")->click();
    child<QPushButton>("qr-cancel")->click();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"confirmComparison false", "confirmComparison true",
                                                     "openPairing comparison", "cancelPairing"}));
}

TEST_F(PopoverView, EmptyStateCancelledToggleAndStatusLine) {
    model.statusText = "";
    // A running task with a cursor id does not fill the board: the empty state still shows, and
    // the later range "1–1/1" counts the cancelled codex task alone.
    model.taskList = {task("cursor:00000001", "running")};
    model.publish();
    EXPECT_TRUE(shown("empty-state"));
    EXPECT_TRUE(popover().findChild<TaskBoardCounts*>()->isVisibleTo(&popover()));
    EXPECT_FALSE(shown("task-board-scroll"));
    auto* toggle = child<QPushButton>("cancelled-toggle");
    EXPECT_EQ(toggle->text().toStdString(), "已取消 0");
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(shown("status-line")); // shown even when empty
    EXPECT_EQ(child<QLabel>("status-line")->text().toStdString(), "");

    // A cancelled task only raises the toggle's number and enables it; the list replaces the empty
    // state once the toggle is clicked.
    model.taskList.push_back(task("codex:00000002", "cancelled"));
    model.publish();
    EXPECT_TRUE(shown("empty-state"));
    EXPECT_EQ(toggle->text().toStdString(), "已取消 1");
    ASSERT_TRUE(toggle->isEnabled());
    toggle->click();
    EXPECT_TRUE(popover().cancelledExpandedForTesting());
    EXPECT_FALSE(shown("empty-state"));
    EXPECT_EQ(scroll().tasks().size(), 1u);
    EXPECT_EQ(child<QLabel>("footer-range")->text().toStdString(), "1–1/1");

    // It stays expanded when the last cancelled task goes away; the empty state leaves the range as it was.
    model.taskList.pop_back();
    // With the same empty status text as before, turning `active` on is what hides the status line
    // and changes the header's state.
    model.active = true;
    model.publish();
    EXPECT_TRUE(popover().cancelledExpandedForTesting());
    EXPECT_TRUE(shown("empty-state"));
    // The popover is open, but with no row on the board there is no time to refresh.
    EXPECT_FALSE(popover().tickingForTesting());
    EXPECT_EQ(child<QLabel>("footer-range")->text().toStdString(), "1–1/1");
    EXPECT_FALSE(shown("status-line"));
    EXPECT_EQ(child<QLabel>("header-state")->text().toStdString(), "iPhone · 推送中");

    child<QPushButton>("empty-settings")->click();
    EXPECT_TRUE(popover().body() == PopoverBody::settings);
}

TEST_F(PopoverView, PlainButtonsLineUpWithTheTextsAroundThem) {
    // A plain button is its title alone: it starts where the texts above it start, the footer toggle ends on
    // the footer's trailing padding, and the QR panel's two buttons share one leading edge.
    model.taskList = {task("codex:00000001", "cancelled")};
    model.publish();
    // Maps a widget's left edge into popover coordinates, so widgets with different parents can be
    // compared.
    const auto left = [this](QWidget* widget) { return widget->mapTo(&popover(), QPoint(0, 0)).x(); };
    QPushButton* settingsButton = child<QPushButton>("empty-settings");
    EXPECT_EQ(left(settingsButton), 16);
    // The button's preferred width may exceed its text by at most 2 pixels, which rules out a
    // frame or inner padding that would shift the title from the text edge.
    EXPECT_LE(settingsButton->sizeHint().width(),
              QFontMetrics(settingsButton->font()).horizontalAdvance(settingsButton->text()) + 2);
    QPushButton* toggle = child<QPushButton>("cancelled-toggle");
    EXPECT_EQ(left(toggle) + toggle->width(), MacPopover::width - 14);

    model.invitationText = "rede-invitation";
    model.publish();
    EXPECT_EQ(left(child<QPushButton>("qr-comparison")), 16);
    EXPECT_EQ(left(child<QPushButton>("qr-cancel")), 16);
}

TEST_F(PopoverView, OutsideTextsKeepThePopoverWidth) {
    // Status texts, comparison codes and folder names come from outside and may be one long word.
    const std::string word(120, 'x');
    // The status can wrap at its single space, but each half is still a 120-letter word with no
    // break, the case that would push a layout wider.
    model.statusText = word + " " + word;
    model.labels[Agent::codex] = word;
    model.peerList = {TrustedPeer{{1}, std::string(64, 'W'), Date{}, std::nullopt}};
    struct Case {
        const char* body;
        std::optional<std::string> code;
        bool settings;
    };
    for (const Case& c :
         {Case{"board", std::nullopt, false}, Case{"comparison", word, false}, Case{"settings", std::nullopt, true}}) {
        model.code = c.code;
        popover().setSettingsShown(c.settings);
        model.publish();
        // Lets pending layout requests run first; a width read straight after publish() could
        // still be the old one.
        QApplication::processEvents();
        EXPECT_EQ(popover().size().width(), MacPopover::width) << c.body;
    }
}

TEST_F(PopoverView, CommandDetailsRowFlipsTheSettingAndTheRows) {
    // 90.7 seconds must read "01:30": the fraction is cut, since rounding to 91 would give
    // "01:31".
    RedeTask waiting = task("codex:00000001", "waiting_input", 90.7);
    waiting.waiting = Waiting{Waiting::Kind::permission, "rm -rf build"};
    waiting.step = "Running tests";
    model.taskList = {waiting};
    model.publish();
    auto* row = child<HoverMenuButton>("menu-details");
    EXPECT_EQ(row->text().toStdString(), "显示命令细节");
    ASSERT_FALSE(scroll().rowWidgets().empty());
    // This pointer is used again after the click, so the row widget has to be updated in place and
    // not replaced when the setting flips.
    const TaskRowWidget* taskRow = scroll().rowWidgets().front();
    EXPECT_EQ(taskRow->detailText().toStdString(), "Running tests");
    EXPECT_EQ(taskRow->timeText().toStdString(), "01:30");
    row->click();
    EXPECT_FALSE(model.hide);
    EXPECT_EQ(row->text().toStdString(), "隐藏命令细节");
    EXPECT_EQ(taskRow->detailText().toStdString(), "rm -rf build");
    EXPECT_EQ(taskRow->accessibleName().toStdString(), "Fix the build，Codex，等你批准，rm -rf build，已等待 01:30");
}

TEST_F(PopoverView, RowsTickOnlyWhileShownAndFollowTheClock) {
    model.taskList = {task("codex:00000001", "running", 30)};
    // The time shown is the elapsed value plus the task's age: 120 + 30 = 150 s, or "02:30". Five
    // seconds later it is 155 s, or "02:35".
    model.taskList.front().elapsedS = 120;
    model.publish();
    EXPECT_TRUE(popover().tickingForTesting());
    const TaskRowWidget* row = scroll().rowWidgets().front();
    EXPECT_EQ(row->timeText().toStdString(), "02:30");
    clock.advance(5);
    // Called by hand so the test need not wait for a real timer; advancing the manual clock does
    // not redraw the row.
    popover().tick();
    EXPECT_EQ(row->timeText().toStdString(), "02:35");
    popover().hide();
    EXPECT_FALSE(popover().tickingForTesting());
    popover().show();
    EXPECT_TRUE(popover().tickingForTesting());
}

TEST_F(PopoverView, ScrollingUpdatesTheFooterAndBuildsOnlyRowsInView) {
    for (int i = 0; i < 200; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "codex:%08x", i);
        model.taskList.push_back(task(id, i % 2 ? "running" : "done", i));
    }
    model.publish();
    EXPECT_EQ(child<QLabel>("footer-range")->text().toStdString(), "1–10/200");
    // Ten rows fit in view, so at most two spare widgets may exist for 200 tasks; a widget per
    // task would fail here.
    EXPECT_LE(scroll().rowWidgets().size(), 12u);
    // Rows are 44 pixels high, so 2200 pixels move exactly 50 of them out at the top and row 51
    // comes first.
    scroll().scrollTo(44 * 50);
    EXPECT_EQ(child<QLabel>("footer-range")->text().toStdString(), "51–60/200");
    EXPECT_TRUE(scroll().geometry().hasAbove());
    EXPECT_TRUE(scroll().geometry().hasBelow());
}

// Tab follows the panels top to bottom, whichever body shows.
TEST_F(PopoverView, TabOrderFollowsThePanels) {
    // The focus chain also holds hidden widgets, so the controls of all the bodies can be checked
    // in one walk without switching between them.
    const std::vector<std::string> own = {
        "comparison-differ", "comparison-match", "qr-comparison", "qr-cancel",    "menu-back",     "task-board-scroll",
        "empty-settings",    "cancelled-toggle", "menu-pair",     "menu-details", "menu-settings", "menu-quit"};
    std::vector<std::string> chain;
    QWidget* widget = &popover();
    // The chain is a ring that starts and ends at the popover, so the end test must come after the
    // first step. Widgets not named in `own` are skipped, which leaves their position unchecked.
    do {
        const std::string name = widget->objectName().toStdString();
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && std::find(own.begin(), own.end(), name) != own.end()) {
            chain.push_back(name);
        }
        widget = widget->nextInFocusChain();
    } while (widget != &popover());
    EXPECT_EQ(chain, own);
}

TEST_F(PopoverView, KeyboardShortcuts) {
    // Qt matches shortcuts against the active window, so the popover is made active before keys
    // are sent.
    QApplication::setActiveWindow(&popover());
    QTest::keyClick(&popover(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(popover().body() == PopoverBody::settings);
    QTest::keyClick(&popover(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 0); // no quit row while the settings show
    child<HoverMenuButton>("menu-back")->click();
    QTest::keyClick(&popover(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(PopoverView, RenderedBoardShowsBackgroundAndStatusRails) {
    model.taskList = {task("codex:00000001", "waiting_input", 5), task("codex:00000002", "running", 6),
                      task("codex:00000003", "done", 7), task("codex:00000004", "queued", 8)};
    model.publish();
    const QImage image = popover().grab().toImage();
    EXPECT_EQ(image.width(), MacPopover::width * image.devicePixelRatio());
    EXPECT_EQ(QColor(image.pixel(2, 2)), RedePalette::background());

    // In the order of the first three rows: waiting for input, running, done. The queued fourth
    // row is checked separately below.
    const std::vector<QColor> rails{RedePalette::red(), RedePalette::amber(), RedePalette::green()};
    const auto& rows = scroll().rowWidgets();
    ASSERT_GE(rows.size(), 4u);
    for (std::size_t i = 0; i < rails.size(); ++i) {
        const QPoint rail = rows[i]->mapTo(&popover(), QPoint(1, 20));
        EXPECT_EQ(QColor(image.pixel(rail)), rails[i]) << i;
        // Nothing is laid over the rows while the list sits at its top (no fade, no stray overlay).
        for (const int x : {40, rows[i]->width() / 2}) {
            const QPoint fill = rows[i]->mapTo(&popover(), QPoint(x, 2));
            EXPECT_EQ(QColor(image.pixel(fill)), RedePalette::surface()) << i << " at " << x;
        }
    }
    // A queued row has no fill: the popover's background shows through.
    const QPoint queuedFill = rows[3]->mapTo(&popover(), QPoint(rows[3]->width() / 2, 2));
    EXPECT_EQ(QColor(image.pixel(queuedFill)), RedePalette::background());
}

TEST_F(PopoverView, EveryLabelShowsPlainText) {
    model.statusText = "<b>同步失败：</b><img src=x>";
    model.code = "<i>1</i>";
    model.publish();
    EXPECT_EQ(child<QLabel>("comparison-status")->text().toStdString(), "<b>同步失败：</b><img src=x>");
    // The inline settings and the status line included: no label may read markup.
    const auto labels = popover().findChildren<QLabel*>();
    // Guards the loop below: if the search found few or no labels, the format check would pass
    // without testing much.
    ASSERT_GT(labels.size(), 20);
    for (const QLabel* label : labels) {
        if (label->objectName() != QStringLiteral("qr-image")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

TEST_F(PopoverView, EmojiInTitlesDrawInColourNotAsEmptyBoxes) {
    // Publishes one task with the given title and grabs only its row, so two calls give images
    // that differ just in the title.
    const auto titleRow = [&](const char* title) {
        RedeTask shown = task("codex:00000001", "queued"); // muted: no status colour near the title
        shown.title = title;
        model.taskList = {shown};
        model.publish();
        return scroll().rowWidgets().front()->grab().toImage();
    };
    const QImage plain = titleRow("修复构建 ok");
    const QImage emoji = titleRow("修复构建 \xF0\x9F\x90\x9B\xE2\x9C\x85");
    // The comparison below pairs pixels at equal coordinates, which needs equal sizes.
    ASSERT_EQ(plain.size(), emoji.size());
    int colourful = 0;
    for (int y = 0; y < emoji.height(); ++y) {
        for (int x = 0; x < emoji.width(); ++x) {
            const QColor pixel = emoji.pixelColor(x, y);
            // Each test adds 0 or 1: the pixel must differ from the plain title's, be strongly
            // saturated and not be too dark. Outlined boxes for missing glyphs are drawn in the
            // muted text colour and fall short on saturation.
            colourful += pixel != plain.pixelColor(x, y) && pixel.hsvSaturation() > 120 && pixel.value() > 80;
        }
    }
    EXPECT_GT(colourful, 20) << "no colour emoji font (fonts-noto-color-emoji)";
    test::saveShot(emoji, QStringLiteral("emoji-title-row"));
}

TEST(MenuMarkImage, RedDotOnlyWhenNeeded) {
    const QPoint dot = MenuMark::dotRect.center().toPoint();
    const QImage on = MenuMark::render(true);
    const QImage off = MenuMark::render(false);
    EXPECT_EQ(QColor(on.pixel(dot)), RedePalette::red());
    EXPECT_NE(QColor(off.pixel(dot)), RedePalette::red());
    // The first stroke is drawn in the ink (its pixel row is almost fully covered).
    const QColor stroke(off.pixel(QPoint(10, static_cast<int>(MenuMark::markOrigin.y() + 2.88))));
    EXPECT_GE(stroke.alpha(), 240);
    // The smallest channel being at least 240 means all three are, so the ink is close to white as
    // well as nearly opaque.
    EXPECT_GE(std::min({stroke.red(), stroke.green(), stroke.blue()}), 240);
}

} // namespace
} // namespace rede
