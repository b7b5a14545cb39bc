// The 0.25-second maintenance step.
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/logs/observed_task_window.hpp"

#include <limits>

namespace rede {

// Advances whatever depends on time: it refreshes the task window, expires pairing and
// half-received frames, ends a late handshake, and then publishes for an active session. Changes
// go first, and then at most one of a wrap snapshot, a periodic snapshot or a heartbeat.
void MacPeripheral::tick() {
    REDE_ASSERT_MAIN_THREAD(thread_);
    std::vector<const RedeTask*> current;
    current.reserve(tasks_.size());
    for (const RedeTask& task : tasks_) current.push_back(&task);
    setTasks(ObservedTaskWindow::applyCopying(current, services_.clock.now()));

    if (responder_) {
        if (std::optional<PairingFailure> failure = responder_->expire(services_.clock.uptime())) {
            if (pairingCentral_) {
                try {
                    sendPairing(PairingMessage(*failure), *pairingCentral_);
                } catch (const std::exception&) {
                    // The phone finds the window closed on its next message.
                }
            }
            assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
            assign(Property::invitation, invitation_, std::optional<std::string>());
        }
        // Also covers a window that closed without expiring.
        if (!responder_->windowMode()) assign(Property::invitation, invitation_, std::optional<std::string>());
    } else {
        assign(Property::invitation, invitation_, std::optional<std::string>());
    }

    for (auto& [identifier, joiner] : pairingAssemblers_) joiner.expire(services_.clock.uptime());

    if (handshakeDeadline_ > 0 && services_.clock.uptime() >= handshakeDeadline_) {
        endSession(false);
        setStatus("握手超时 · 等待重连");
    }

    if (!sessionActive_ || !enabled_) return;
    publishChanges();
    controlAssembler_.expire(services_.clock.uptime());
    // Read after publishChanges, so a delta queued in this tick counts as recent traffic and holds
    // back the heartbeat.
    const double now = services_.clock.uptime();
    const double quiet = cadence_ == Cadence::lowpower ? lowPowerHeartbeatInterval : heartbeatInterval;
    // True when the delta above took the last number; the snapshot then moves on to 1 at once.
    if (seq_ == std::numeric_limits<std::uint32_t>::max()) {
        publishSnapshot("wrap");
    } else if (now - lastSnapshot_ >= snapshotInterval) {
        publishSnapshot("periodic");
    } else if (now - lastSent_ >= quiet) {
        sendHeartbeat();
    }
}

} // namespace rede
