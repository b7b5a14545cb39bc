#include "mac/peripheral/bluez/sdbus_qt_bridge.hpp"

#include <QAbstractEventDispatcher>

#include <sdbus-c++/IConnection.h>

#include <poll.h>

namespace rede {

namespace {
// Messages dispatched per wake-up: a flood must not starve the rest of the
// loop; sd-bus then reports a zero timeout and the timer brings us back.
constexpr int dispatchBatch = 64;
} // namespace

SdbusQtBridge::SdbusQtBridge(sdbus::IConnection& connection) : connection_(connection) {
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] { dispatch(); });
    if (auto* dispatcher = QAbstractEventDispatcher::instance(context_.thread()))
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, &context_, [this] { refresh(); },
            Qt::DirectConnection);
    refresh();
    // Whatever the connection's set-up already pulled in is handled on the first turn.
    deadline_.start(0);
}

SdbusQtBridge::~SdbusQtBridge() = default;

void SdbusQtBridge::watch(int fd) {
    readable_.reset();
    writable_.reset();
    fd_ = fd;
    if (fd < 0) return;
    readable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    writable_->setEnabled(false);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, &context_, [this] { dispatch(); });
    QObject::connect(writable_.get(), &QSocketNotifier::activated, &context_, [this] { dispatch(); });
}

bool SdbusQtBridge::outputPending() const {
    if (broken_) return false;
    try {
        return (connection_.getEventLoopPollData().events & POLLOUT) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

void SdbusQtBridge::breakDown() {
    if (broken_) return;
    broken_ = true;
    watch(-1);
    deadline_.stop();
    QTimer::singleShot(0, &context_, [this] {
        if (onBroken_) onBroken_();
    });
}

void SdbusQtBridge::refresh() {
    if (dispatching_ || broken_) return;
    sdbus::IConnection::PollData poll{};
    try {
        poll = connection_.getEventLoopPollData();
    } catch (const std::exception&) {
        breakDown();
        return;
    }
    if (poll.fd != fd_) watch(poll.fd);
    if (!readable_) return;
    const bool wantsOutput = (poll.events & POLLOUT) != 0;
    if (writable_->isEnabled() != wantsOutput) writable_->setEnabled(wantsOutput);
    const int timeout = poll.getPollTimeout(); // -1: none, 0: work is queued already
    if (timeout < 0)
        deadline_.stop();
    else if (!deadline_.isActive() || deadline_.remainingTime() > timeout)
        deadline_.start(timeout);
    if (wasPending_ && !wantsOutput && onOutputDrained_) {
        wasPending_ = false;
        // Posted: the owner may send from it, and refresh runs inside aboutToBlock.
        QTimer::singleShot(0, &context_, [this] {
            if (onOutputDrained_) onOutputDrained_();
        });
    }
    wasPending_ = wantsOutput;
}

void SdbusQtBridge::dispatch() {
    // A handler that spins a nested loop must not re-enter sd_bus_process.
    if (dispatching_) return;
    if (broken_) return;
    dispatching_ = true;
    try {
        for (int i = 0; i < dispatchBatch && connection_.processPendingRequest(); ++i) {}
    } catch (const std::exception&) {
        dispatching_ = false;
        breakDown();
        return;
    }
    dispatching_ = false;
    refresh();
}

} // namespace rede
