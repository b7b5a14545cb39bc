/*
 * Turns backend events into delegate calls that run later on the main queue. Every method here
 * packs its arguments into a closure for post(), which pairs it with a weak pointer to this object
 * and drops the call if the object is gone by then. The closures own copies of their data, because
 * the caller's arguments may no longer exist when the queue gets to them.
 */
#include "mac/peripheral/bluez/posted_delegate.hpp"

namespace rede {

using Delegate = PeripheralManagerDelegate;

void PostedDelegate::didUpdateState(PeripheralState state) {
    post([state](Delegate& delegate) { delegate.peripheralManagerDidUpdateState(state); });
}

void PostedDelegate::didAddService(std::optional<std::string> failure) {
    post([failure = std::move(failure)](Delegate& delegate) { delegate.peripheralManagerDidAddService(failure); });
}

void PostedDelegate::didStartAdvertising(std::optional<std::string> failure) {
    post(
        [failure = std::move(failure)](Delegate& delegate) { delegate.peripheralManagerDidStartAdvertising(failure); });
}

void PostedDelegate::didSubscribe(const Central& central, const std::string& characteristic) {
    post([central, characteristic](Delegate& delegate) {
        delegate.peripheralManagerDidSubscribe(central, characteristic);
    });
}

void PostedDelegate::didUnsubscribe(const Central& central, const std::string& characteristic) {
    post([central, characteristic](Delegate& delegate) {
        delegate.peripheralManagerDidUnsubscribe(central, characteristic);
    });
}

void PostedDelegate::didReceiveRead(ReadRequest request) {
    post([request = std::move(request)](Delegate& delegate) { delegate.peripheralManagerDidReceiveRead(request); });
}

void PostedDelegate::didReceiveWrite(WriteRequest request) {
    // Each write is passed on by itself, as a braced list of one, so two writes make two delegate
    // calls.
    post([request = std::move(request)](Delegate& delegate) { delegate.peripheralManagerDidReceiveWrites({request}); });
}

void PostedDelegate::isReadyToUpdateSubscribers() {
    post([](Delegate& delegate) { delegate.peripheralManagerIsReadyToUpdateSubscribers(); });
}

void PostedDelegate::didDisconnect(const Central& central) {
    post([central](Delegate& delegate) { delegate.peripheralManagerDidDisconnect(central); });
}

} // namespace rede
