#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rede {

// Every fixed text of the controller's status line.
enum class StatusText : std::uint8_t {
    startingBluetooth,
    waitingForKeychain,
    identityUnavailable,
    bluetoothNotAllowed,
    bluetoothUnavailable,
    waitingForPhone,
    pushingPaused,
    disconnected,
    grantNotRemoved,
    cacheNotCleared,
    chooseFailed,
    pushing,
    scanToPair,
    awaitingComparison,
    comparisonFailed,
    awaitingHello,
    helloTimedOut,
};

// The failures whose status is a fixed prefix followed by the error's description.
enum class StatusFailure : std::uint8_t {
    keychain,
    serviceRegistration,
    advertising,
    sync,
    push,
    removal,
};

std::string_view statusText(StatusText text);
std::string statusText(StatusFailure failure, std::string_view description);

} // namespace rede
