#pragma once

#include "kit/platform/clock.hpp"
#include "mac/ui/release_information_view.hpp"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>
#include <optional>
#include <utility>

class QMenu;
class QScrollArea;
class QSystemTrayIcon;

namespace rede {

class MacPopover;
class MacSettings;
class PeripheralViewModel;

// The tray icon with the mark, the popover it opens and the settings window
// of its menu. Without a tray the popover is an ordinary window shown at start.
class TrayApplication final : public QObject {
    Q_OBJECT

public:
    TrayApplication(PeripheralViewModel& model, const Clock& clock, const ReleaseInformation& information,
                    bool trayAvailable);
    ~TrayApplication() override;

    MacPopover& popover() const { return *popover_; }
    QScrollArea& settingsWindow() const { return *settingsWindow_; }
    MacSettings& settings() const { return *settings_; }
    QSystemTrayIcon* tray() const { return tray_.get(); }
    bool needsYou() const { return needsYou_; }

    void togglePopover();
    // Opens the popover, or the window without a tray, and gives it focus.
    void bringForward();
    void showSettings();
    // Places the popover beside a tray icon at `icon` on a screen whose area
    // without panels is `available`.
    void placePopover(const QRect& icon, const QRect& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshMark();
    void buildSettings();
    void followScheme();
    void placePopover();
    void fitPopover();
    void keepWindowInside(const QRect& available);

    PeripheralViewModel& model_;
    const ReleaseInformation& information_;
    std::unique_ptr<MacPopover> popover_;
    std::unique_ptr<QScrollArea> settingsWindow_;
    MacSettings* settings_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool needsYou_ = false;
    bool markDrawn_ = false;
    bool placing_ = false;
    std::optional<std::pair<QRect, QRect>> placedFrom_;
};

} // namespace rede
