#pragma once

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace rede {

// The options of ReadValue and WriteValue that a request needs.
struct GattRequestOptions {
    std::string device;
    std::size_t offset = 0;
    std::optional<std::size_t> mtu;
};

// Either the options or the D-Bus error to answer with. A present option of
// the wrong type is an error, never a guess.
std::variant<GattRequestOptions, sdbus::Error>
parseGattRequestOptions(const std::map<std::string, sdbus::Variant>& options);

// The BlueZ error that carries an ATT result; none for success.
const char* bluezErrorName(ATTResult result);

// Answers a deferred ReadValue or WriteValue with the result and, on
// success, the values.
template <typename Result, typename... Values>
void answerGattRequest(Result& result, ATTResult att, Values&&... values) {
    qCDebug(bluezLog) << "answer ATT" << int(att);
    try {
        if (const char* error = bluezErrorName(att))
            result.returnError(sdbus::Error(error, "ATT error " + std::to_string(int(att))));
        else
            result.returnResults(std::forward<Values>(values)...);
    } catch (const sdbus::Error&) {
        // The connection is gone; bluetoothd stops waiting by itself.
    }
}

} // namespace rede
