/*
 * Shows one of four bodies in a fixed-width window: number comparison, QR code, settings or the
 * task board. `body` picks it from the model's code and invitation and the popover's own settings
 * flag, and `refreshContent` copies the model's state into that body's widgets. Model changes,
 * local toggles and opening the window all lead there, while buttons send their requests to the
 * model and wait for its `changed`. A timer redraws the rows while the list can be seen.
 * `fitIntoHeight` measures the current body, so `prepareToShow` has to fill it first.
 */
#include "mac/ui/mac_popover.hpp"

#include "kit/presentation/task_list_presentation.hpp"
#include "kit/presentation/task_visibility.hpp"
#include "mac/ui/hover_menu_button.hpp"
#include "mac/ui/mac_settings.hpp"
#include "mac/ui/peripheral_view_model.hpp"
#include "mac/ui/plain_button.hpp"
#include "mac/ui/qr_image.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/task_board_counts.hpp"
#include "mac/ui/task_board_leds.hpp"
#include "mac/ui/task_board_scroll.hpp"
#include "mac/ui/task_row_widget.hpp"
#include "mac/ui/ui_text.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <limits>

namespace rede {
namespace {

// Hides first, then shows: a widget shown beside the one it replaces would
// grow the window for a moment, and the window manager may place it by that.
void showOnly(std::initializer_list<std::pair<QWidget*, bool>> parts) {
    for (const auto& [part, visible] : parts) {
        if (!visible) {
            part->setVisible(false);
        }
    }
    for (const auto& [part, visible] : parts) {
        if (visible) {
            part->setVisible(true);
        }
    }
}

// The layout makes the child belong to the box. The box has no parent yet, so the caller must add
// it to a layout for it to be owned.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

QVBoxLayout* panelLayout(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    return layout;
}

// For bodies whose parts set their own padding.
QVBoxLayout* flushLayout(QWidget* body) {
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A one-pixel rule in the line colour.
QWidget* separatorLine() {
    auto* separator = new QWidget;
    separator->setFixedHeight(1);
    // Without this a child widget shows its parent's background, and the colour set below would
    // not appear.
    separator->setAutoFillBackground(true);
    QPalette line = separator->palette();
    line.setColor(QPalette::Window, RedePalette::line());
    separator->setPalette(line);
    return separator;
}

} // namespace

// The model and the clock are kept by reference and must outlive the popover.
MacPopover::MacPopover(PeripheralViewModel& model, const Clock& clock, const ReleaseInformation& information,
                       LinkOpener opener, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock), quit_(std::move(quit)) {
    setObjectName(QStringLiteral("rede-popover"));
    setWindowTitle(QStringLiteral("Rede"));
    setFixedWidth(width);
    setPalette(darkSchemePalette());
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    // Ties the window's size to the layout's size hint: the height follows whichever body shows,
    // and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Built in focus order: the tab chain follows the order widgets join the window.
    layout->addWidget(makeHeader());
    layout->addWidget(makeComparisonPanel());
    layout->addWidget(makeQRPanel());
    layout->addWidget(makeSettingsBody(information, std::move(opener)));
    layout->addWidget(makeTaskBoard());

    // Every body is exactly as wide as the popover, whatever the texts inside it.
    for (QWidget* body : {comparison_, qr_, settingsBody_, board_}) {
        body->setFixedWidth(width);
    }
    // Hidden by hand because the `refresh` below stops early while the window is closed. Otherwise
    // all four bodies would count towards its size until it is first filled.
    comparison_->hide();
    qr_->hide();
    settingsBody_->hide();
    timer_.setInterval(1000);
    // A coarse timer may be off by 5 %, so 50 ms here. That does no harm, as the rows read the
    // clock anew instead of counting ticks.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &MacPopover::tick);
    connect(&model_, &PeripheralViewModel::changed, this, &MacPopover::refresh);
    returnPressesFocusedButton(*this);
    // The window is still closed, so this does no more than settle the timer; `prepareToShow` or
    // `showEvent` fills in the content.
    refresh();
}

QWidget* MacPopover::makeHeader() {
    auto* header = new QWidget;
    header->setFixedWidth(width); // the layout's fixed size follows its widest child
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 18, 16, 14);
    headerRow->addWidget(plainLabel(QStringLiteral("Rede"), systemFont(13, QFont::DemiBold), RedePalette::text()), 0,
                         Qt::AlignBaseline);
    headerRow->addStretch(1);
    headerState_ = plainLabel({}, systemFont(11), RedePalette::secondary());
    headerState_->setObjectName(QStringLiteral("header-state"));
    headerRow->addWidget(headerState_, 0, Qt::AlignBaseline);
    return header;
}

QWidget* MacPopover::makeComparisonPanel() {
    comparison_ = new QWidget;
    comparison_->setObjectName(QStringLiteral("comparison-panel"));
    QVBoxLayout* panel = panelLayout(comparison_);
    panel->addWidget(
        plainLabel(QStringLiteral("与 iPhone 上的数字一致吗？"), systemFont(13, QFont::DemiBold), RedePalette::text()));
    QFont codeFont = systemFont(28, QFont::Medium);
    codeFont.setStyleHint(QFont::SansSerif);
    comparisonCode_ = plainLabel({}, codeFont, RedePalette::text());
    comparisonCode_->setObjectName(QStringLiteral("comparison-code"));
    // Leaves the width of the large digits out of the layout's reckoning, so a long code cannot
    // ask for more than the panel has.
    comparisonCode_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->addWidget(comparisonCode_);
    QLabel* note = plainLabel(QStringLiteral("两边完全相同时，才在两端点“一致”。请在 2 分钟内确认。"), systemFont(11),
                              RedePalette::secondary());
    note->setWordWrap(true);
    panel->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    QPushButton* differ =
        plainButton(QStringLiteral("不一致"), systemFont(13, QFont::DemiBold), RedePalette::text(), 32);
    differ->setObjectName(QStringLiteral("comparison-differ"));
    QPushButton* match =
        plainButton(QStringLiteral("一致"), systemFont(13, QFont::DemiBold), RedePalette::background(), 32);
    match->setObjectName(QStringLiteral("comparison-match"));
    match->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border-radius: 16px; border: none; }")
            .arg(RedePalette::text().name(), RedePalette::background().name()));
    differ->setStyleSheet(plainButtonStyle(RedePalette::text(), Qt::AlignHCenter));
    differ->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    match->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both buttons just report the answer. The panel stays until the model announces a change that
    // makes `body` choose another one.
    connect(differ, &QPushButton::clicked, this, [this] { model_.confirmComparison(false); });
    connect(match, &QPushButton::clicked, this, [this] { model_.confirmComparison(true); });
    buttons->addWidget(differ);
    buttons->addWidget(match);
    panel->addLayout(buttons);
    comparisonStatus_ = plainLabel({}, systemFont(11), RedePalette::muted());
    comparisonStatus_->setObjectName(QStringLiteral("comparison-status"));
    fitToWidth(*comparisonStatus_);
    panel->addWidget(comparisonStatus_);
    return comparison_;
}

QWidget* MacPopover::makeQRPanel() {
    qr_ = new QWidget;
    qr_->setObjectName(QStringLiteral("qr-panel"));
    QVBoxLayout* panel = panelLayout(qr_);
    panel->addWidget(
        plainLabel(QStringLiteral("用 iPhone 扫描二维码"), systemFont(13, QFont::DemiBold), RedePalette::text()));
    qrImage_ = new QLabel;
    qrImage_->setObjectName(QStringLiteral("qr-image"));
    // The extra 24 is the 12 px padding on both sides. With the white background it gives the code
    // the light margin scanners need on a dark window.
    qrImage_->setFixedSize(qrSide + 24, qrSide + 24);
    qrImage_->setAlignment(Qt::AlignCenter);
    qrImage_->setStyleSheet(QStringLiteral("QLabel { background-color: white; padding: 12px; }"));
    panel->addWidget(qrImage_, 0, Qt::AlignHCenter);
    panel->addWidget(
        plainLabel(QStringLiteral("5 分钟内有效 · 成功后立即失效"), systemFont(11), RedePalette::secondary()));
    QPushButton* comparison =
        plainButton(QStringLiteral("无法扫码？改用数字比对"), systemFont(13), RedePalette::text(), 32);
    comparison->setObjectName(QStringLiteral("qr-comparison"));
    // Asks for pairing by number instead; the board's menu row makes the same call with false to
    // start with the QR code.
    connect(comparison, &QPushButton::clicked, this, [this] { model_.openPairing(true); });
    QPushButton* cancel = plainButton(QStringLiteral("取消配对"), systemFont(13), RedePalette::text(), 32);
    cancel->setObjectName(QStringLiteral("qr-cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelPairing(); });
    panel->addWidget(comparison, 0, Qt::AlignLeft);
    panel->addWidget(cancel, 0, Qt::AlignLeft);
    return qr_;
}

QWidget* MacPopover::makeSettingsBody(const ReleaseInformation& information, LinkOpener opener) {
    settingsBody_ = new QWidget;
    settingsBody_->setObjectName(QStringLiteral("settings-body"));
    QVBoxLayout* panel = flushLayout(settingsBody_);
    settingsScroll_ = new QScrollArea;
    settingsScroll_->setFrameShape(QFrame::NoFrame);
    settingsScroll_->setWidgetResizable(true);
    // Kept on so that the width left for the settings, and with it their line breaks, does not
    // change as the content grows or shrinks.
    settingsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    settingsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The full height to begin with; `fitIntoHeight` lowers it when the screen has less room.
    settingsScroll_->setFixedHeight(settingsHeight);
    settingsView_ = new MacSettings(model_, information, std::move(opener), RedeStyle{ColorScheme::dark, false});
    settingsScroll_->setWidget(padded(settingsView_, 16, 16, 16, 16));
    panel->addWidget(settingsScroll_);
    auto* back = new HoverMenuButton(QStringLiteral("返回任务"));
    back->setObjectName(QStringLiteral("menu-back"));
    connect(back, &QAbstractButton::clicked, this, [this] { setSettingsShown(false); });
    panel->addWidget(padded(back, 10, 0, 10, 0));
    return settingsBody_;
}

// Counts and LEDs over the list or the empty state, then the footer, the
// status line and the menu rows.
QWidget* MacPopover::makeTaskBoard() {
    board_ = new QWidget;
    board_->setObjectName(QStringLiteral("task-board"));
    QVBoxLayout* panel = flushLayout(board_);
    counts_ = new TaskBoardCounts;
    panel->addWidget(padded(counts_, 14, 0, 14, 10));
    leds_ = new TaskBoardLEDs;
    panel->addWidget(padded(leds_, 14, 0, 14, 12));

    // Fills one row with its task. The clock and the hide setting are read at that moment, so
    // rebuilding the rows is enough to bring their elapsed times up to date. The setting says hide
    // while the content asks whether to show, hence the negation.
    scroll_ = new TaskBoardScroll(rowHeight, rowSpacing, [this](TaskRowWidget& row, const RedeTask& task) {
        const Date now = clock_.now();
        row.setContent(TaskRowContent{task, TaskRowContent::elapsedAt(task, now), true, std::nullopt, 0,
                                      !model_.hideCommandDetails()},
                       now);
    });
    scroll_->setFixedHeight(listHeight);
    // The list reports which rows are in view; `setRange` passes that on to the LEDs and the
    // footer.
    connect(scroll_, &TaskBoardScroll::rangeChanged, this, &MacPopover::setRange);
    list_ = padded(scroll_, 8, 0, 8, 0);
    panel->addWidget(list_);

    panel->addWidget(makeEmptyState());
    panel->addWidget(padded(separatorLine(), 0, 10, 0, 10));
    panel->addWidget(makeFooter());

    status_ = plainLabel({}, systemFont(11), RedePalette::secondary());
    status_->setObjectName(QStringLiteral("status-line"));
    fitToWidth(*status_);
    panel->addWidget(padded(status_, 14, 0, 14, 10));

    addMenuRows(*panel);
    return board_;
}

QWidget* MacPopover::makeEmptyState() {
    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("empty-state"));
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(12);
    emptyLayout->addWidget(
        plainLabel(QStringLiteral("还没有任务"), systemFont(15, QFont::DemiBold), RedePalette::text()));
    QLabel* hint = plainLabel(
        QStringLiteral(
            "先在设置中选择 Codex 或 Claude Code 的日志目录，再配对 iPhone。运行新任务后，状态会出现在这里。"),
        systemFont(12), RedePalette::secondary());
    hint->setWordWrap(true);
    emptyLayout->addWidget(hint);
    // Leads to the same settings body as the menu row, for a user who has no tasks yet.
    QPushButton* chooseLogs = plainButton(QStringLiteral("设置日志目录"), systemFont(13), RedePalette::text(), 32);
    chooseLogs->setObjectName(QStringLiteral("empty-settings"));
    connect(chooseLogs, &QPushButton::clicked, this, [this] { setSettingsShown(true); });
    emptyLayout->addWidget(chooseLogs, 0, Qt::AlignLeft);
    return empty_;
}

QWidget* MacPopover::makeFooter() {
    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 0, 14, 8);
    footerRow->addWidget(plainLabel(QStringLiteral("日志 · 最后已知状态"), systemFont(10), RedePalette::secondary()));
    footerRow->addStretch(1);
    rangeText_ = plainLabel({}, monospacedFont(10), RedePalette::secondary());
    rangeText_->setObjectName(QStringLiteral("footer-range"));
    footerRow->addWidget(rangeText_);
    cancelledToggle_ = plainButton({}, systemFont(10), RedePalette::secondary());
    cancelledToggle_->setObjectName(QStringLiteral("cancelled-toggle"));
    // The flag belongs to the popover, so no `changed` would follow; the refresh has to be called
    // here.
    connect(cancelledToggle_, &QPushButton::clicked, this, [this] {
        cancelledExpanded_ = !cancelledExpanded_;
        refresh();
    });
    footerRow->addWidget(cancelledToggle_);
    return footer;
}

// The rows under the board, and the shortcuts that click them.
void MacPopover::addMenuRows(QVBoxLayout& panel) {
    auto* pair = new HoverMenuButton(QStringLiteral("配对新 iPhone…"));
    pair->setObjectName(QStringLiteral("menu-pair"));
    connect(pair, &QAbstractButton::clicked, this, [this] { model_.openPairing(false); });
    // Starts without a title. `refreshContent` gives it the text for the current setting, and the
    // accessible name along with it.
    detailsRow_ = new HoverMenuButton({});
    detailsRow_->setObjectName(QStringLiteral("menu-details"));
    connect(detailsRow_, &QAbstractButton::clicked, this,
            [this] { model_.setHideCommandDetails(!model_.hideCommandDetails()); });
    auto* settingsRow = new HoverMenuButton(QStringLiteral("设置…"), QStringLiteral("Ctrl+,"));
    settingsRow->setObjectName(QStringLiteral("menu-settings"));
    connect(settingsRow, &QAbstractButton::clicked, this, [this] { setSettingsShown(true); });
    auto* quitRow = new HoverMenuButton(QStringLiteral("退出 Rede"), QStringLiteral("Ctrl+Q"));
    quitRow->setObjectName(QStringLiteral("menu-quit"));
    connect(quitRow, &QAbstractButton::clicked, this, [this] { quit_(); });
    for (HoverMenuButton* row : {pair, detailsRow_, settingsRow, quitRow}) {
        panel.addWidget(padded(row, 10, 0, 10, 0));
    }
    // The shortcuts click the rows, so key and pointer take the same path. The key text shown on
    // each row is written separately above: change one and the other must follow.
    settingsShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settingsShortcut_, &QShortcut::activated, settingsRow, &QAbstractButton::click);
    quitShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitShortcut_, &QShortcut::activated, quitRow, &QAbstractButton::click);
}

MacPopover::~MacPopover() = default;

// Worked out afresh on each call, since the code and the invitation can change in the model at any
// time; the settings flag is the one part kept here.
PopoverBody MacPopover::body() const {
    return PopoverContent::body(model_.comparisonCode(), model_.invitation(), settings_);
}

// While the popover is closed the flag is only remembered, and takes effect when the content is
// next filled.
void MacPopover::setSettingsShown(bool shown) {
    settings_ = shown;
    refresh();
}

// Asks for the body again, because the model may have moved to another one since the timer
// started.
void MacPopover::tick() {
    if (body() == PopoverBody::board) {
        scroll_->rebuildRows();
    }
}

// The window already counts as visible here, so `refresh` does its full work and starts the timer
// if the list shows.
void MacPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void MacPopover::keyPressEvent(QKeyEvent* event) {
    // `list_` is hidden while the empty state shows, and then Home and End are left to the base
    // class like any other key.
    const bool list = body() == PopoverBody::board && list_->isVisibleTo(this);
    if (list && heldModifiers(*event) == Qt::NoModifier &&
        (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        // The list clamps the offset: the end is anything past it.
        scroll_->scrollTo(event->key() == Qt::Key_Home ? 0.0 : std::numeric_limits<double>::max());
        // Stops here so that the base class does not pass a handled key on to a parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

// A hidden window no longer counts as visible, so this stops the timer.
void MacPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

void MacPopover::updateTimer() {
    // Rows tick only while someone can see them.
    const bool wanted = isVisible() && body() == PopoverBody::board && list_->isVisibleTo(this);
    // Started only when idle: `start` on a running timer begins its second again, and model
    // changes arriving faster than that would put the tick off for good.
    if (wanted && !timer_.isActive()) {
        timer_.start();
    } else if (!wanted && timer_.isActive()) {
        timer_.stop();
    }
}

// The range is kept as well as shown, because `refreshContent` gives it to the LEDs again after
// handing them new tasks.
void MacPopover::setRange(const TaskVisibleRange& range) {
    range_ = range;
    leds_->setWindows({range_});
    rangeText_->setText(QString::fromStdString(range_.description()));
}

// Fills the widgets while the window is still closed, so its size is known before it appears.
void MacPopover::prepareToShow() { refreshContent(true); }

// Shrinks the scrolling parts until the window fits, or restores them when there is room. If the
// full measures come to 700 and `height` is 620, the excess of 80 comes off the list and the
// settings alike. Neither goes below the minimum, so with a very small `height` the window stays
// taller than asked.
void MacPopover::fitIntoHeight(int height) {
    const auto layOut = [this](int list, int settings) {
        scroll_->setFixedHeight(list);
        settingsScroll_->setFixedHeight(settings);
        // The boxes between them and the window keep their measures until told they are stale.
        for (QWidget* changed : {static_cast<QWidget*>(scroll_), static_cast<QWidget*>(settingsScroll_)}) {
            for (QWidget* box = changed->parentWidget(); box != nullptr; box = box->parentWidget()) {
                // The popover's own layout is dealt with after the loop.
                if (box == this) {
                    break;
                }
                box->updateGeometry();
            }
        }
        // Dropping the cached measures and laying out at once gives the window its new size before
        // this returns, rather than in a later event.
        layout()->invalidate();
        layout()->activate();
    };
    // Measured as the board with its list: tasks that arrive while the empty
    // state shows then find the window already fitted.
    int listing = 0;
    if (body() == PopoverBody::board && !list_->isVisibleTo(this)) {
        // The empty state's text wraps: its height is the one for the board's width.
        const int empty = empty_->hasHeightForWidth() ? empty_->heightForWidth(width) : empty_->sizeHint().height();
        // The room the list would need beyond the empty state: a list of 300 against an empty
        // state of 180 adds 120. A taller empty state adds nothing.
        listing = std::max(0, list_->sizeHint().height() - empty);
    }
    // The height at full measures, worked out rather than laid out: a window
    // that grows only to shrink again may be placed for the larger size.
    int natural = sizeHint().height() + listing;
    // The size hint reflects the present, perhaps already reduced, height. A fixed height is also
    // the maximum height, so the difference from the full measure is what was taken off: a hint of
    // 500 with the list cut by 60 gives 560. Calling this again therefore does not shrink the list
    // further each time.
    if (body() == PopoverBody::board) {
        natural += listHeight - scroll_->maximumHeight();
    } else if (body() == PopoverBody::settings) {
        natural += settingsHeight - settingsScroll_->maximumHeight();
    }
    const int excess = std::max(0, natural - height);
    // Both heights are set whichever body shows, so switching between the board and the settings
    // finds both already reduced.
    const int list = std::max(minimumListHeight, listHeight - excess);
    const int settings = excess > 0 ? std::max(minimumListHeight, settingsHeight - excess) : settingsHeight;
    // Skips the layout pass when neither height changes.
    if (list != scroll_->maximumHeight() || settings != settingsScroll_->maximumHeight()) {
        layOut(list, settings);
    }
}

// The list's height is always fixed, so its maximum is its present height.
int MacPopover::currentListHeightForTesting() const { return scroll_->maximumHeight(); }

void MacPopover::refresh() { refreshContent(false); }

void MacPopover::refreshContent(bool evenWhenClosed) {
    // A closed popover costs nothing; it catches up when it opens.
    if (!isVisible() && !evenWhenClosed) {
        // The timer is still looked after here, so that it does not run for a closed window.
        updateTimer();
        return;
    }
    const std::vector<RedeTask>& tasks = model_.tasks();
    headerState_->setText(QString::fromStdString(PopoverContent::headerState(model_.sessionActive())));

    // Read once, so that all the steps below agree on the same body.
    const PopoverBody shown = body();
    showOnly({{comparison_, shown == PopoverBody::comparison},
              {qr_, shown == PopoverBody::qr},
              {settingsBody_, shown == PopoverBody::settings},
              {board_, shown == PopoverBody::board}});
    // `click` works on a hidden row too, so the shortcuts are switched off whenever the board with
    // their rows is not the body.
    settingsShortcut_->setEnabled(shown == PopoverBody::board);
    quitShortcut_->setEnabled(shown == PopoverBody::board);

    if (shown == PopoverBody::comparison) {
        comparisonCode_->setText(QString::fromStdString(model_.comparisonCode().value_or("")));
        comparisonStatus_->setText(QString::fromStdString(model_.status()));
    }
    if (shown == PopoverBody::qr) {
        const auto image = QRImage::make(model_.invitation().value_or(""));
        if (image) {
            // In device pixels, so that a module stays whole on a scaled screen too.
            const qreal ratio = qrImage_->devicePixelRatioF();
            QPixmap code = QPixmap::fromImage(QRImage::fitted(*image, static_cast<int>(qrSide * ratio)));
            // Brings the pixels back to layout units: at a ratio of 2 the image has 2 * `qrSide`
            // pixels a side and still takes up `qrSide`.
            code.setDevicePixelRatio(ratio);
            qrImage_->setPixmap(code);
        } else {
            qrImage_->clear();
        }
        // An invitation that gives no image leaves no blank white square behind.
        qrImage_->setVisible(image.has_value());
    }
    if (shown == PopoverBody::board) {
        // The counts and the cancelled total come from this set, which takes no notice of
        // `cancelledExpanded_`. The rows below do, so expanding the cancelled tasks changes the
        // list but not the counts.
        const std::vector<RedeTask> visible = TaskVisibility::visible(tasks, false);
        const TaskListPresentation presentation(visible);
        counts_->setCounts(presentation, std::nullopt);
        std::vector<RedeTask> rows = PopoverContent::visibleTasks(tasks, cancelledExpanded_);
        // Noted before `rows` is moved into the list below; the LEDs take their tasks before that
        // for the same reason.
        const bool hasRows = !rows.empty();
        leds_->setTasks(rows);
        leds_->setWindows({range_});
        showOnly({{list_, hasRows}, {empty_, !hasRows}});
        // The empty state leaves the list and its range alone: the footer and the LEDs keep the last range.
        if (hasRows) {
            scroll_->setTasks(std::move(rows));
        }
        // A new range reported during `setTasks` has reached `range_` through `setRange` by now.
        // Writing it here also covers a range that did not change.
        rangeText_->setText(QString::fromStdString(range_.description()));
        const std::int64_t cancelled = presentation.inventory().cancelled;
        cancelledToggle_->setText(QString::fromStdString(PopoverContent::cancelledToggle(cancelled)));
        // With nothing cancelled there is nothing to expand, so the button stays in place but
        // cannot be pressed.
        cancelledToggle_->setEnabled(cancelled > 0);
        // The status line is for when no session is active; during one the header's state stands
        // alone.
        status_->setVisible(!model_.sessionActive());
        status_->setText(QString::fromStdString(model_.status()));
        detailsRow_->setText(QString::fromStdString(PopoverContent::commandDetailsRow(model_.hideCommandDetails())));
        // The row was built with an empty title and took its accessible name from that, so the
        // name has to follow each new text.
        detailsRow_->setAccessibleName(detailsRow_->text());
    }
    // Lay out now, so the window's size and the list's viewport follow the body at once.
    layout()->activate();
    // Comes last because it depends on the window, the body and the list's visibility, which the
    // steps above have just settled.
    updateTimer();
}

} // namespace rede
