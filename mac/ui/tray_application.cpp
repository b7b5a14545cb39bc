#include "mac/ui/tray_application.hpp"

#include "mac/ui/mac_popover.hpp"
#include "mac/ui/mac_settings.hpp"
#include "mac/ui/peripheral_view_model.hpp"
#include "mac/ui/plain_button.hpp"
#include "mac/ui/popover_placement.hpp"
#include "mac/ui/rede_mark.hpp"
#include "mac/ui/tray_host_watcher.hpp"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace rede {
namespace {

void openLink(const QUrl& url) { QDesktopServices::openUrl(url); }

RedeStyle systemStyle() {
    const QColor window = QApplication::palette().color(QPalette::Window);
    return RedeStyle{window.lightness() < 128 ? ColorScheme::dark : ColorScheme::light, false};
}

} // namespace

TrayApplication::TrayApplication(PeripheralViewModel& model, const Clock& clock, const ReleaseInformation& information,
                                 bool trayAvailable, std::chrono::milliseconds trayGrace)
    : model_(model), information_(information) {
    popover_ = std::make_unique<MacPopover>(model_, clock, information, openLink, [] { QApplication::quit(); });
    popover_->installEventFilter(this);

    settingsWindow_ = std::make_unique<QScrollArea>();
    settingsWindow_->setWindowTitle(QStringLiteral("设置"));
    settingsWindow_->setFixedSize(400, 600);
    settingsWindow_->setWidgetResizable(true);
    settingsWindow_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    settingsWindow_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buildSettings();
    settingsWindow_->installEventFilter(this);
    returnPressesFocusedButton(*settingsWindow_);

    menu_ = std::make_unique<QMenu>();
    menu_->addAction(QStringLiteral("设置…"), this, &TrayApplication::showSettings);
    menu_->addAction(QStringLiteral("退出 Rede"), [] { QApplication::quit(); });
    if (trayAvailable) {
        useTray();
        // A StatusNotifierItem icon lives only as long as the watcher it registered with.
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (TrayHostWatcher::present(bus)) {
            trayHost_ = std::make_unique<TrayHostWatcher>(bus, trayGrace);
            connect(trayHost_.get(), &TrayHostWatcher::returned, this, &TrayApplication::trayHostReturned);
            connect(trayHost_.get(), &TrayHostWatcher::lost, this, &TrayApplication::trayHostLost);
        }
    } else {
        useWindow();
    }
    connect(&model_, &PeripheralViewModel::changed, this, &TrayApplication::refreshMark);
    refreshMark();
    if (tray_) {
        tray_->show();
    } else {
        showWindow();
    }
}

void TrayApplication::makeTray() {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            togglePopover();
        }
    });
}

void TrayApplication::useTray() {
    QApplication::setQuitOnLastWindowClosed(false);
    popover_->hide();
    popover_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    placedFrom_.reset();
    if (!tray_) {
        makeTray();
    }
    // The mark goes to the icon now.
    markDrawn_ = false;
}

void TrayApplication::useWindow() {
    tray_.reset();
    QApplication::setQuitOnLastWindowClosed(true);
    popover_->hide();
    popover_->setWindowFlags(Qt::Window);
    placedFrom_.reset();
    // The mark goes to the window now.
    markDrawn_ = false;
}

void TrayApplication::showWindow() {
    // Its final size before it is first mapped: the window manager places it for that size.
    popover_->prepareToShow();
    fitPopover();
    popover_->show();
}

void TrayApplication::trayHostReturned() {
    if (tray_) {
        // Hidden and shown, the icon registers with the new watcher. Some Qt
        // versions register once by themselves, at once; this comes a moment
        // later, for a watcher that was not ready for that first call.
        QTimer::singleShot(trayRegistrationDelay, this, [this] {
            if (tray_ && tray_->isVisible()) {
                tray_->hide();
                tray_->show();
            }
        });
        return;
    }
    useTray();
    refreshMark();
    tray_->show();
}

void TrayApplication::trayHostLost() {
    if (!tray_ || TrayHostWatcher::present(QDBusConnection::sessionBus())) {
        return;
    }
    useWindow();
    refreshMark();
    showWindow();
}

TrayApplication::~TrayApplication() = default;

void TrayApplication::refreshMark() {
    const bool needsYou = menuMarkNeedsYou(model_.tasks());
    if (markDrawn_ && needsYou == needsYou_) {
        return;
    }
    needsYou_ = needsYou;
    markDrawn_ = true;
    const QString label = menuMarkLabel(needsYou);
    popover_->setAccessibleDescription(label);
    QIcon icon;
    // Taskbars and window switchers draw a window's icon larger than a tray does.
    for (qreal ratio : {1.0, 2.0, 4.0}) {
        icon.addPixmap(QPixmap::fromImage(MenuMark::render(needsYou, ratio)));
    }
    if (tray_) {
        tray_->setIcon(icon);
        tray_->setToolTip(label);
    } else {
        // The window stands in for the tray: it carries the mark and the dot.
        popover_->setWindowIcon(icon);
    }
}

void TrayApplication::buildSettings() {
    auto* padded = new QWidget;
    auto* layout = new QVBoxLayout(padded);
    layout->setContentsMargins(24, 24, 24, 24);
    settings_ = new MacSettings(model_, information_, openLink, systemStyle());
    layout->addWidget(settings_);
    layout->addStretch(1);
    settingsWindow_->setWidget(padded); // deletes the one it replaces
}

void TrayApplication::followScheme() {
    // The settings window draws in the desktop's scheme: when the desktop turns dark or light, its ink follows.
    // Not while a modal folder dialog runs: the settings that opened it are still on the stack.
    if (systemStyle().scheme != settings_->style().scheme && QApplication::activeModalWidget() == nullptr) {
        buildSettings();
    }
}

void TrayApplication::togglePopover() {
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    bringForward();
}

void TrayApplication::bringForward() {
    if (tray_ && !popover_->isVisible()) {
        placePopover();
    }
    popover_->showNormal();
    popover_->raise();
    popover_->activateWindow();
}

void TrayApplication::showSettings() {
    followScheme();
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void TrayApplication::placePopover() {
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    const QRect anchor = icon.isValid() ? icon : QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    placePopover(anchor, screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080));
}

void TrayApplication::placePopover(const QRect& icon, const QRect& available) {
    // A closed popover skips its refreshes: bring it up to date before measuring it.
    popover_->prepareToShow();
    placedFrom_ = {icon, available};
    fitPopover();
}

void TrayApplication::fitPopover() {
    placing_ = true;
    if (placedFrom_) {
        const auto& [icon, available] = *placedFrom_;
        popover_->fitIntoHeight(popoverRoom(icon, available));
        popover_->move(popoverOrigin(icon, available, popover_->size()));
    } else if (const QScreen* screen = popover_->screen()) {
        // The window's own frame and title take some height beyond its contents.
        constexpr int frame = 48;
        const QRect available = screen->availableGeometry();
        popover_->fitIntoHeight(available.height() - frame);
        if (popover_->isVisible()) {
            keepWindowInside(available);
        }
    }
    placing_ = false;
}

void TrayApplication::keepWindowInside(const QRect& available) {
    // Where the window manager put it is kept as long as all of it, frame included, stays on screen.
    const QRect outer = popover_->frameGeometry();
    const int x = std::clamp(outer.x(), available.left(),
                             std::max(available.left(), available.left() + available.width() - outer.width()));
    const int y = std::clamp(outer.y(), available.top(),
                             std::max(available.top(), available.top() + available.height() - outer.height()));
    if (x != outer.x() || y != outer.y()) {
        popover_->move(x, y);
    }
}

bool TrayApplication::eventFilter(QObject* watched, QEvent* event) {
    if (watched == settingsWindow_.get() &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)) {
        followScheme();
    }
    if (watched == popover_.get() && event->type() == QEvent::Resize && popover_->isVisible() && !placing_ &&
        (placedFrom_ || !tray_)) {
        // A body of another height (settings, pairing) keeps the popover beside its icon and on screen.
        // After the layout pass that resized it, not inside it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (popover_->isVisible()) {
                    fitPopover();
                }
            },
            Qt::QueuedConnection);
    }
    if (watched == popover_.get() && tray_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        popover_->hide();
        return true;
    }
    if (watched == popover_.get() && tray_ && event->type() == QEvent::WindowDeactivate) {
        // Its own sheets and the folder dialog take focus without closing it.
        QWidget* active = QApplication::activeWindow();
        const bool ownWindow = active != nullptr && active != popover_.get() &&
                               (active->parentWidget() != nullptr || QApplication::activeModalWidget() != nullptr);
        if (!ownWindow && QApplication::activeModalWidget() == nullptr) {
            popover_->hide();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace rede
