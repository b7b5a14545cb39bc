/*
 * Turns the watcher service's comings and goings on the bus into two signals, holding back the
 * loss until a grace period has run out.
 */
#include "mac/ui/tray_host_watcher.hpp"

#include <QDBusConnectionInterface>

namespace rede {

TrayHostWatcher::TrayHostWatcher(const QDBusConnection& bus, std::chrono::milliseconds grace, QObject* parent)
    : QObject(parent),
      watcher_(QString::fromLatin1(serviceName), bus,
               QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration) {
    grace_.setSingleShot(true);
    grace_.setInterval(grace);
    connect(&grace_, &QTimer::timeout, this, &TrayHostWatcher::lost);
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // A return within the grace period cancels the pending lost(), so a quick restart emits
        // only returned().
        grace_.stop();
        emit returned();
    });
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { grace_.start(); });
}

bool TrayHostWatcher::present(const QDBusConnection& bus) {
    // The interface is asked for only on a connected bus; without one the answer is false.
    const QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    return names != nullptr && names->isServiceRegistered(QString::fromLatin1(serviceName)).value();
}

} // namespace rede
