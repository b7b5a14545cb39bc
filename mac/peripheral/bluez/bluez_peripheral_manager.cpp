/*
 * Routes the manager's public calls and bluetoothd's events through one Impl, which holds the
 * reported state and the parts that do the work. Events come up from the adapter tracker through
 * the Listener methods and fan out to the registrations, pending requests, centrals and pacer. An
 * update goes down through a chain of checks: whether its central may be subscribed, whether an
 * indication would reach that central alone, and whether the pacer has room. Leaving poweredOn
 * clears the centrals before the new state is reported, so the delegate gets the disconnects
 * first.
 */
#include "mac/peripheral/bluez/bluez_peripheral_manager.hpp"

#include "kit/platform/main_thread_checker.hpp"
#include "mac/peripheral/bluez/bluez_adapter_tracker.hpp"
#include "mac/peripheral/bluez/bluez_centrals.hpp"
#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"
#include "mac/peripheral/bluez/gatt_application.hpp"
#include "mac/peripheral/bluez/gatt_requests.hpp"
#include "mac/peripheral/bluez/le_advertisement.hpp"
#include "mac/peripheral/bluez/posted_delegate.hpp"
#include "mac/peripheral/bluez/system_bus.hpp"
#include "mac/peripheral/bluez/update_pacer.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace rede {

// Wires the parts together and owns what they share: the reported state,
// and what each event from bluetoothd means for all of them.
struct BluezPeripheralManager::Impl final : BluezAdapterTracker::Listener {
    SystemBus& bus;
    // Null without a system bus; the calls that export, advertise or update test it first.
    sdbus::IConnection* connection;
    [[maybe_unused]] MainThreadChecker mainThread;
    PostedDelegate delegate;

    PeripheralState current = PeripheralState::unusable;
    // Tells a first report of unusable from a repeat: current already starts with that value, so
    // comparing states alone would swallow it.
    bool stateReported = false;

    // Members are built in this order, and the later ones hold references to the earlier: requests
    // needs the tracker, centrals and pacer, application needs requests. Destruction runs the
    // other way, so users go before what they use. The tracker gets *this while the rest is still
    // unbuilt, which is why listening waits for start().
    BluezAdapterTracker bluetoothd{connection, *this};
    BluezCentrals centrals;
    UpdatePacer pacer;
    GattRequests requests{bluetoothd, centrals, pacer, delegate};
    GattApplication application{connection, bluetoothd, delegate, requests,
                                [this] { setState(PeripheralState::unauthorized); }};
    LeAdvertisement advertisement{connection, bluetoothd, delegate,
                                  [this] { setState(PeripheralState::unauthorized); }};

    // Parameters hide the members of the same name, hence this->: the parts must get the posting
    // delegate, not the raw one. The pacer takes whole milliseconds, so 30.0 s becomes 30000.
    Impl(SystemBus& bus, PeripheralManagerDelegate& delegate, MainQueue& mainQueue,
         BluezPeripheralManager::Options settings)
        : bus(bus), connection(bus.connection()), delegate(delegate, mainQueue),
          centrals(this->delegate, {settings.settleTime, settings.silenceGrace},
                   [this](const std::string& device) { bluetoothd.disconnectDevice(device); }),
          pacer(
              std::chrono::milliseconds(std::int64_t(settings.indicationTimeout * 1000)),
              [this] { return this->bus.bridge()->outputPending(); },
              [this] { this->delegate.isReadyToUpdateSubscribers(); }) {}

    // The bus outlives the manager, and both handlers capture this: left in place, they would call
    // into a destroyed Impl.
    ~Impl() {
        if (bus.bridge()) {
            bus.bridge()->setOnOutputDrained({});
            bus.bridge()->setOnBroken({});
        }
    }

    void start() {
        if (!connection || !bus.bridge()) {
            setState(PeripheralState::unusable);
            return;
        }
        // Both handlers are set before the tracker starts, so a connection that drains or breaks
        // right afterwards is already noticed.
        bus.bridge()->setOnOutputDrained([this] { pacer.outputDrained(); });
        bus.bridge()->setOnBroken([this] { bluetoothd.connectionBroken(); });
        if (!bluetoothd.start()) setState(PeripheralState::unusable);
    }

    void setState(PeripheralState state) {
        // A repeated state stops here, so the centrals aren't cleared again either.
        if (stateReported && state == current) return;
        stateReported = true;
        current = state;
        qCDebug(bluezLog) << "state" << int(state);
        if (state != PeripheralState::poweredOn) forgetCentrals();
        delegate.didUpdateState(state);
    }

    // Bluetooth went away: every device with it, each told as a disconnect.
    void forgetCentrals() {
        // deviceDisconnected() erases from the map behind this list; the loop works because
        // devices() returned a copy.
        for (const std::string& device : centrals.devices()) deviceDisconnected(device);
        // After the loop, since a disconnect may start the settle timer and this stops it.
        centrals.forgetSubscriptions();
        pacer.clear();
    }

    // The service went: with it every subscription and the indication in flight.
    void dropService() {
        application.withdraw();
        centrals.forgetSubscriptions();
        pacer.clear();
    }

    // Sets no state itself; that comes through availabilityChanged(). The centrals are cleared
    // here all the same, because setState() ignores a state already reported and would then skip
    // them.
    void bluetoothdLeft() override {
        application.forgetRegistration();
        advertisement.forgetRegistration();
        requests.forgetPending();
        forgetCentrals();
    }

    // Pending requests and centrals stay: bluetoothd itself is still there, and the centrals go
    // once a state other than poweredOn is set.
    void adapterLeft() override {
        application.forgetRegistration();
        advertisement.forgetRegistration();
    }

    void availabilityChanged(PeripheralState state) override { setState(state); }

    void deviceConnected(const std::string& device) override { centrals.connected(device); }

    void deviceDisconnected(const std::string& device) override {
        centrals.disconnected(device);
        // The pacer was given this device with its indication, so it has to learn that no
        // confirmation will come from it.
        pacer.centralGone(device);
    }
};

BluezPeripheralManager::BluezPeripheralManager(SystemBus& bus, PeripheralManagerDelegate& delegate,
                                               MainQueue& mainQueue, Options options)
    : impl_(std::make_unique<Impl>(bus, delegate, mainQueue, options)) {
    // Runs once impl_ is set and its members are complete, as start() may already report a state.
    impl_->start();
}

BluezPeripheralManager::~BluezPeripheralManager() = default;

PeripheralState BluezPeripheralManager::state() const {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    return impl_->current;
}

void BluezPeripheralManager::removeAllServices() {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    if (!impl_->connection) return;
    impl_->dropService();
}

void BluezPeripheralManager::addService(const ServiceDefinition& service) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    if (!impl_->connection) {
        // The failure takes the same way as bluetoothd's own refusal, through the delegate, so the
        // caller has one place to listen.
        impl_->delegate.didAddService(std::string("no system bus"));
        return;
    }
    // One application per manager: a second service replaces the first.
    impl_->dropService();
    impl_->application.add(service);
}

void BluezPeripheralManager::startAdvertising(const AdvertisementData& advertisement) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    if (!impl_->connection) {
        impl_->delegate.didStartAdvertising(std::string("no system bus"));
        return;
    }
    impl_->advertisement.start(advertisement);
}

void BluezPeripheralManager::stopAdvertising() {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    if (!impl_->connection) return;
    impl_->advertisement.stop();
}

void BluezPeripheralManager::respond(const ReadRequest& request, ATTResult result,
                                     std::span<const std::uint8_t> value) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    impl_->requests.respond(request, result, value);
}

void BluezPeripheralManager::respond(const WriteRequest& request, ATTResult result) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    impl_->requests.respond(request, result);
}

// False means not now: the caller keeps the value and offers it again after
// isReadyToUpdateSubscribers(). True means it is done with, whether sent or dropped, and must not
// be repeated.
bool BluezPeripheralManager::updateValue(std::span<const std::uint8_t> value, const std::string& characteristic,
                                         const Central& central) {
    REDE_ASSERT_MAIN_THREAD(impl_->mainThread);
    Impl& m = *impl_;
    GattCharacteristic* target = m.application.characteristic(characteristic);
    // Nobody to send to: accepted and dropped, so no queue waits on it.
    if (!target || !m.connection || !m.centrals.maySubscribe(central.identifier, characteristic)) return true;
    // With phones A and B both possibly subscribed, an indication for A stops here, while a
    // notification for A passes on and goes out. This comes before the pacer, so a withheld update
    // never takes its turn.
    if (target->indicates() && !m.centrals.reachesOnly(central.identifier, characteristic)) {
        // bluetoothd would indicate it to every subscriber: a pairing
        // message must not reach a phone it was not meant for. The phone's
        // handshake times out and it asks again.
        qCDebug(bluezLog) << "update withheld" << characteristic.c_str() << central.identifier.c_str() << "subscribers"
                          << m.centrals.subscriberCount(characteristic);
        m.centrals.heldBack(central.identifier, characteristic);
        return true;
    }
    // Asked before the stored value is touched, so a refused update leaves the previous one
    // readable.
    if (!m.pacer.mayUpdate(target->indicates())) return false;
    // Must precede the signal, which names just the property: the bus library fetches the value
    // through the property's getter while emitting.
    target->value.assign(value.begin(), value.end());
    qCDebug(bluezLog) << "update" << characteristic.c_str() << central.identifier.c_str() << "length" << value.size();
    try {
        target->object->emitPropertiesChangedSignal(bluez::gattCharacteristicInterface, {"Value"});
    } catch (const sdbus::Error&) {
        return true; // the bus is gone; the state change follows
    }
    // Reached only after the signal was emitted, so a failed one doesn't block the next
    // indication. Notifications skip this: nothing confirms them, and heldBack() is called for
    // indications alone, so there is no wait to end.
    if (target->indicates()) {
        m.pacer.indicated(target->path, central.identifier);
        m.centrals.delivered(central.identifier);
    }
    return true;
}

} // namespace rede
