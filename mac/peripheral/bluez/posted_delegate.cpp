#include "mac/peripheral/bluez/posted_delegate.hpp"

namespace rede {

void PostedDelegate::didUpdateState(PeripheralState state) {
    post([this, state] { delegate_.peripheralManagerDidUpdateState(state); });
}

void PostedDelegate::didAddService(std::optional<std::string> failure) {
    post([this, failure = std::move(failure)] { delegate_.peripheralManagerDidAddService(failure); });
}

void PostedDelegate::didStartAdvertising(std::optional<std::string> failure) {
    post([this, failure = std::move(failure)] { delegate_.peripheralManagerDidStartAdvertising(failure); });
}

void PostedDelegate::didSubscribe(const Central& central, const std::string& characteristic) {
    post([this, central, characteristic] { delegate_.peripheralManagerDidSubscribe(central, characteristic); });
}

void PostedDelegate::didUnsubscribe(const Central& central, const std::string& characteristic) {
    post([this, central, characteristic] { delegate_.peripheralManagerDidUnsubscribe(central, characteristic); });
}

void PostedDelegate::didReceiveRead(ReadRequest request) {
    post([this, request = std::move(request)] { delegate_.peripheralManagerDidReceiveRead(request); });
}

void PostedDelegate::didReceiveWrite(WriteRequest request) {
    post([this, request = std::move(request)] { delegate_.peripheralManagerDidReceiveWrites({request}); });
}

void PostedDelegate::isReadyToUpdateSubscribers() {
    post([this] { delegate_.peripheralManagerIsReadyToUpdateSubscribers(); });
}

void PostedDelegate::didDisconnect(const Central& central) {
    post([this, central] { delegate_.peripheralManagerDidDisconnect(central); });
}

} // namespace rede
