/*
 * Checks the options of a ReadValue or WriteValue call, yielding typed values or the D-Bus error
 * to reply with, and maps ATT results to BlueZ error names. The first check that fails decides the
 * error.
 */
#include "mac/peripheral/bluez/gatt_request.hpp"

#include "mac/peripheral/bluez/bluez_names.hpp"

#include <cstdint>

namespace rede {

namespace {

// Sets wrongType but does not clear it, so one flag can collect the outcome of several lookups. A
// missing key leaves it alone, which is how the caller tells absent from mistyped.
template <typename T>
std::optional<T> option(const std::map<std::string, sdbus::Variant>& options, const char* key, bool& wrongType) {
    const auto found = options.find(key);
    if (found == options.end()) return std::nullopt;
    if (!found->second.containsValueOfType<T>()) {
        wrongType = true;
        return std::nullopt;
    }
    return found->second.get<T>();
}

} // namespace

std::variant<GattRequestOptions, sdbus::Error>
parseGattRequestOptions(const std::map<std::string, sdbus::Variant>& options) {
    bool wrongType = false;
    const auto device = option<sdbus::ObjectPath>(options, "device", wrongType);
    const auto offset = option<std::uint16_t>(options, "offset", wrongType);
    const auto mtu = option<std::uint16_t>(options, "mtu", wrongType);
    if (wrongType) return sdbus::Error(bluez::errorInvalidArguments, "an option has the wrong type");
    if (!device || device->empty()) return sdbus::Error(bluez::errorInvalidArguments, "no device");
    if (mtu && *mtu < bluez::minimumMTU) return sdbus::Error(bluez::errorInvalidArguments, "mtu out of range");
    // An offset equal to the maximum still passes. A missing offset later counts as 0, whereas a
    // missing mtu stays unset.
    if (offset && *offset > bluez::maximumAttributeLength)
        return sdbus::Error(bluez::errorInvalidOffset, "offset past the longest value");
    GattRequestOptions parsed;
    parsed.device = *device;
    parsed.offset = offset.value_or(0);
    if (mtu) parsed.mtu = *mtu;
    return parsed;
}

const char* bluezErrorName(ATTResult result) {
    // The null for success is what makes answerGattRequest() send values instead of an error.
    switch (result) {
    case ATTResult::success:
        return nullptr;
    case ATTResult::readNotPermitted:
    case ATTResult::writeNotPermitted:
        return bluez::errorNotPermitted;
    case ATTResult::invalidOffset:
        return bluez::errorInvalidOffset;
    case ATTResult::invalidAttributeValueLength:
        return bluez::errorInvalidValueLength;
    }
    return bluez::errorFailed;
}

} // namespace rede
