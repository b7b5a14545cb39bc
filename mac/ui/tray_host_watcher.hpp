#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace rede {

// Follows the desktop's StatusNotifierWatcher, with which a tray icon of the
// StatusNotifierItem kind is registered. A panel that restarts brings up a
// new watcher that knows no icon yet; a desktop that loses its tray for good
// has none come back.
class TrayHostWatcher final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* serviceName = "org.kde.StatusNotifierWatcher";

    // `grace`: how long a watcher that went away may take to come back.
    TrayHostWatcher(const QDBusConnection& bus, std::chrono::milliseconds grace, QObject* parent = nullptr);

    // Whether a watcher runs on `bus` now.
    static bool present(const QDBusConnection& bus);

signals:
    // A watcher came up: icons must register with it.
    void returned();
    // The watcher went away and none came back within the grace period.
    void lost();

private:
    QDBusServiceWatcher watcher_;
    QTimer grace_;
};

} // namespace rede
