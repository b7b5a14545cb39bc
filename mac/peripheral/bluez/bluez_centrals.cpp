/*
 * Turns connects, requests, notify calls and disconnects into calls on the delegate. The
 * subscription tracker answers such an event with a list of changes, and tell() passes them on,
 * building each Central from the device map at that moment; a device's entry must therefore
 * outlive the telling of its changes. Two single-shot timers on Qt's loop cover what no event
 * announces: a StopNotify that stays away after a disconnect, and a device whose silence keeps
 * another's reply waiting.
 */
#include "mac/peripheral/bluez/bluez_centrals.hpp"

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace rede {

namespace {

// Steady clock: setting the system time neither shortens nor stretches a device's grace period.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds up so that a timer set for a deadline isn't asked to fire before it: 0.0004 s becomes 1
// ms, not 0. A deadline already past gives 0, which means the next turn of the loop.
std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(std::int64_t(std::ceil(std::max(seconds, 0.0) * 1000)));
}

} // namespace

BluezCentrals::BluezCentrals(PostedDelegate& delegate, Options options, Disconnect disconnect)
    : delegate_(delegate), disconnect_(std::move(disconnect)), limit_(options.silenceGrace) {
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(milliseconds(options.settleTime));
    QObject::connect(&settleTimer_, &QTimer::timeout, [this] {
        qCDebug(bluezLog) << "no StopNotify after the disconnect";
        tell(subscriptions_.settled());
    });
    silenceTimer_.setSingleShot(true);
    QObject::connect(&silenceTimer_, &QTimer::timeout, [this] { checkSilence(); });
}

void BluezCentrals::connected(const std::string& device) { heardFrom(device); }

// Makes the entry on first mention, so a request heard before the connect counts as one. The
// lookup has to precede operator[], which inserts. The reference stays valid until the device is
// erased, since a std::map doesn't move its entries.
BluezCentrals::Device& BluezCentrals::heardFrom(const std::string& device) {
    const bool known = devices_.count(device);
    Device& found = devices_[device];
    if (!known) qCDebug(bluezLog) << "device connected" << device.c_str();
    tell(subscriptions_.connected(device));
    return found;
}

void BluezCentrals::disconnected(const std::string& device) {
    const auto known = devices_.find(device);
    // Built while the entry still exists, so the disconnect carries the agreed length: 182 for an
    // MTU of 185, where a forgotten device would get 20.
    const Central central = centralOf(device);
    const auto changes = subscriptions_.disconnected(device);
    tell(changes);
    limit_.left(device);
    heldBackOn_.erase(device);
    // A repeated disconnect finds neither an entry nor changes and isn't told again.
    if (known != devices_.end() || !changes.empty()) {
        qCDebug(bluezLog) << "device disconnected" << device.c_str();
        delegate_.didDisconnect(central);
    }
    // Last, because tell() and the report above still needed the entry.
    if (known != devices_.end()) devices_.erase(known);
    // A StopNotify it caused may still be on its way; only its absence tells.
    if (subscriptions_.unsettled()) settleTimer_.start();
}

// Returns a copy, so a caller may disconnect devices while walking the list, which erases them
// from the map.
std::vector<std::string> BluezCentrals::devices() const {
    std::vector<std::string> paths;
    paths.reserve(devices_.size());
    for (const auto& entry : devices_) paths.push_back(entry.first);
    return paths;
}

Central BluezCentrals::requestFrom(const std::string& device, std::optional<std::size_t> mtu) {
    Device& known = heardFrom(device);
    // A request without the option leaves an MTU learned earlier in place.
    if (mtu) known.mtu = mtu;
    subscriptions_.talked(device);
    limit_.talked(device, secondsNow());
    return centralOf(device);
}

void BluezCentrals::startNotify(const std::string& characteristic) { tell(subscriptions_.startNotify(characteristic)); }

void BluezCentrals::stopNotify(const std::string& characteristic) {
    tell(subscriptions_.stopNotify(characteristic));
    // With nothing left unsettled the wait has served its purpose. While another disconnect is
    // still unsettled, the timer runs on.
    if (!subscriptions_.unsettled()) settleTimer_.stop();
}

void BluezCentrals::forgetSubscriptions() {
    tell(subscriptions_.forgetSubscriptions());
    settleTimer_.stop();
}

void BluezCentrals::heldBack(const std::string& device, const std::string& characteristic) {
    limit_.heldBack(device, secondsNow());
    // One characteristic per device: a later withheld update replaces the earlier one, and
    // checkSilence() looks for rivals on the latest.
    heldBackOn_[device] = characteristic;
    // Looked at from the loop, never inside the update that was withheld.
    silenceTimer_.start(0);
}

void BluezCentrals::checkSilence() {
    const double now = secondsNow();
    // The first callback names the devices that may also hear what was withheld from the
    // addressee, none if nothing is recorded for it; the second asks the delegate whether it
    // serves a device.
    const auto verdict = limit_.check(
        now,
        [this](const std::string& addressee) {
            const auto on = heldBackOn_.find(addressee);
            if (on == heldBackOn_.end()) return std::vector<std::string>{};
            return subscriptions_.othersThatMaySubscribe(addressee, on->second);
        },
        [this](const std::string& device) { return delegate_.serves(centralOf(device)); });
    for (const std::string& device : verdict.disconnect) {
        qCWarning(bluezLog) << "disconnecting" << device.c_str()
                            << "silent beside a phone whose reply it keeps waiting";
        // Merely a request: the device's records stay until disconnected() is called for it.
        disconnect_(device);
    }
    // recheckAt is a point on the clock of secondsNow(), so the wait is the difference: at 100.0
    // with a recheck at 104.5 the timer gets 4500 ms.
    if (verdict.recheckAt) silenceTimer_.start(milliseconds(*verdict.recheckAt - now));
}

// An unknown device, or one whose requests brought no MTU, gets 23 - 3 = 20 bytes. An MTU of 517
// would leave 514 and is cut to 512.
Central BluezCentrals::centralOf(const std::string& device) const {
    Central central{device, bluez::minimumMTU - bluez::attHeaderLength};
    if (const auto found = devices_.find(device); found != devices_.end() && found->second.mtu)
        // No value is longer than an attribute, whatever MTU was agreed.
        central.maximumUpdateValueLength =
            std::min<std::size_t>(*found->second.mtu - bluez::attHeaderLength, bluez::maximumAttributeLength);
    return central;
}

void BluezCentrals::tell(const std::vector<SubscriberTracker::Change>& changes) {
    for (const auto& change : changes) {
        qCDebug(bluezLog) << (change.subscribed ? "may be subscribed" : "unsubscribed") << change.device.c_str()
                          << change.characteristic.c_str();
        if (change.subscribed)
            delegate_.didSubscribe(centralOf(change.device), change.characteristic);
        else
            delegate_.didUnsubscribe(centralOf(change.device), change.characteristic);
    }
}

} // namespace rede
