#pragma once

#include "kit/platform/clock.hpp"
#include "mac/ui/release_information_view.hpp"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <chrono>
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
class TrayHostWatcher;

// The tray icon with the mark, the popover it opens and the settings window
// of its menu. Without a tray the popover is an ordinary window shown at start.
// A StatusNotifierItem icon registers again with a watcher that comes up (its
// panel restarted); when the tray goes for good the window takes its place,
// and gives it back when a tray returns.
class TrayApplication final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds trayReturnGrace{5000};
    static constexpr std::chrono::milliseconds trayRegistrationDelay{1000};

    TrayApplication(PeripheralViewModel& model, const Clock& clock, const ReleaseInformation& information,
                    bool trayAvailable, std::chrono::milliseconds trayGrace = trayReturnGrace);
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
    void makeTray();
    void useTray();
    void useWindow();
    void showWindow();
    void trayHostReturned();
    void trayHostLost();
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
    std::unique_ptr<TrayHostWatcher> trayHost_;
    bool needsYou_ = false;
    bool markDrawn_ = false;
    bool placing_ = false;
    std::optional<std::pair<QRect, QRect>> placedFrom_;
};

} // namespace rede
