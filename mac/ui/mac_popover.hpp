#pragma once

#include "kit/platform/clock.hpp"
#include "kit/presentation/task_visible_range.hpp"
#include "mac/ui/popover_content.hpp"
#include "mac/ui/release_information_view.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace rede {

class HoverMenuButton;
class MacSettings;
class PeripheralViewModel;
class TaskBoardCounts;
class TaskBoardLEDs;
class TaskBoardScroll;

// The popover: a header with the phone's state over exactly one body, the
// comparison panel, the QR panel, the settings or the task board with its
// footer, status line and menu rows.
class MacPopover final : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 384;
    static constexpr int listHeight = 456;
    static constexpr double rowHeight = 40;
    static constexpr double rowSpacing = 4;
    static constexpr int settingsHeight = 540;
    static constexpr int qrSide = 220; // inside 12 points of white on each side
    // What the list and the inline settings keep on the smallest screens.
    static constexpr int minimumListHeight = 3 * 44;

    MacPopover(PeripheralViewModel& model, const Clock& clock, const ReleaseInformation& information, LinkOpener opener,
               std::function<void()> quit, QWidget* parent = nullptr);
    ~MacPopover() override;

    PopoverBody body() const;
    void setSettingsShown(bool shown);
    bool cancelledExpandedForTesting() const { return cancelledExpanded_; }

    // Brings a closed popover up to date and lays it out, so its size is the
    // one it will open with.
    void prepareToShow();
    // Keeps the popover within `height`: the list and the inline settings give
    // up height first, down to a few rows; everything else keeps its size.
    void fitIntoHeight(int height);
    int currentListHeightForTesting() const;

    // The rows' once-a-second rebuild, also callable directly.
    void tick();
    bool tickingForTesting() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Each builds one panel and sets the members that point into it; they
    // are called in tab order.
    QWidget* makeHeader();
    QWidget* makeComparisonPanel();
    QWidget* makeQRPanel();
    QWidget* makeSettingsBody(const ReleaseInformation& information, LinkOpener opener);
    QWidget* makeTaskBoard();
    QWidget* makeEmptyState();
    QWidget* makeFooter();
    void addMenuRows(QVBoxLayout& panel);

    void refresh();
    void refreshContent(bool evenWhenClosed);
    void updateTimer();
    void setRange(const TaskVisibleRange& range);

    PeripheralViewModel& model_;
    const Clock& clock_;
    std::function<void()> quit_;
    bool settings_ = false;
    TaskVisibleRange range_;
    bool cancelledExpanded_ = false;
    QTimer timer_;

    QLabel* headerState_;
    QWidget* comparison_;
    QLabel* comparisonCode_;
    QLabel* comparisonStatus_;
    QWidget* qr_;
    QLabel* qrImage_;
    QWidget* settingsBody_;
    QScrollArea* settingsScroll_;
    MacSettings* settingsView_;
    QWidget* board_;
    TaskBoardCounts* counts_;
    TaskBoardLEDs* leds_;
    QWidget* list_;
    TaskBoardScroll* scroll_;
    QWidget* empty_;
    QLabel* rangeText_;
    QPushButton* cancelledToggle_;
    QLabel* status_;
    HoverMenuButton* detailsRow_;
    QShortcut* settingsShortcut_;
    QShortcut* quitShortcut_;
};

} // namespace rede
