#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

namespace sdbus {
class IConnection;
}

namespace rede {

// Runs one sdbus-c++ connection inside the Qt event loop of the thread that
// builds it (after the QCoreApplication): no thread of its own. sd-bus says what it waits for (its socket,
// readable or writable, and a deadline); a socket notifier per direction and a
// precise single-shot timer wake us, and each wake-up dispatches what is queued.
//
// The poll data is read again whenever the loop is about to sleep, because any
// call on the connection made outside a dispatch (a reply handler that sends,
// a method call from a timer) can queue output or pull replies into sd-bus's
// read queue while the socket stays empty; without that refresh those replies
// would wait for the next unrelated wake-up.
class SdbusQtBridge {
public:
    explicit SdbusQtBridge(sdbus::IConnection& connection);
    ~SdbusQtBridge();

    SdbusQtBridge(const SdbusQtBridge&) = delete;
    SdbusQtBridge& operator=(const SdbusQtBridge&) = delete;

    // True while sd-bus holds output the socket has not taken yet.
    bool outputPending() const;
    // Called (from the loop, never from inside a dispatch) once pending output
    // has been written.
    void setOnOutputDrained(std::function<void()> drained) { onOutputDrained_ = std::move(drained); }

    // Called once, posted, when the connection broke (the bus went away);
    // the bridge stops watching it.
    void setOnBroken(std::function<void()> broken) { onBroken_ = std::move(broken); }
    bool broken() const { return broken_; }

    // Re-reads what sd-bus waits for and re-arms the notifiers and the timer.
    void refresh();

private:
    void dispatch();
    void watch(int fd);
    void breakDown();

    sdbus::IConnection& connection_;
    QObject context_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QTimer deadline_;
    bool dispatching_ = false;
    bool wasPending_ = false;
    bool broken_ = false;
    std::function<void()> onOutputDrained_;
    std::function<void()> onBroken_;
};

} // namespace rede
