/*
 * Turns bluetoothd's calls on a characteristic into numbered requests for the delegate and carries
 * the answers back. read() and write() have the call checked by admit(), store its D-Bus result
 * under a new id and hand the delegate a request with that id; respond() takes the result out
 * again by id and replies. StartNotify and StopNotify change the subscriptions kept in centrals_,
 * while StopNotify and Confirm also settle the characteristic's path in pacer_.
 */
#include "mac/peripheral/bluez/gatt_requests.hpp"

#include "mac/peripheral/bluez/bluez_log.hpp"
#include "mac/peripheral/bluez/bluez_names.hpp"

#include <utility>
#include <variant>

namespace rede {

using Bytes = std::vector<std::uint8_t>;

namespace {

// The request's answer, taken out before it goes; none once answered or forgotten.
template <typename Result>
std::optional<Result> take(std::map<RequestID, Result>& pending, RequestID id) {
    auto node = pending.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

} // namespace

void GattRequests::respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t> value) {
    // The value counts only on success; for another result answerGattRequest() sends the error
    // alone.
    if (auto pending = take(pendingReads_, request.id))
        answerGattRequest(*pending, result, Bytes(value.begin(), value.end()));
}

void GattRequests::respond(const WriteRequest& request, ATTResult result) {
    if (auto pending = take(pendingWrites_, request.id)) answerGattRequest(*pending, result);
}

void GattRequests::forgetPending() {
    // nextRequest_ is not reset, so a late answer to a forgotten request cannot match the id of a
    // newer one.
    pendingReads_.clear();
    pendingWrites_.clear();
}

// Who asks and with what; a refusal is answered here and yields nothing.
template <typename Result>
std::optional<GattRequestOptions> GattRequests::admit(const GattCharacteristic& characteristic, Result& result,
                                                      const Options& options) const {
    // The caller is checked before its options are even parsed. The result is used here only to
    // refuse, so after admission it is still unanswered and the caller can store it.
    if (!bluetoothd_.fromBluetoothd(*characteristic.object)) {
        result.returnError(sdbus::Error(bluez::errorNotPermitted, "only bluetoothd may call"));
        return std::nullopt;
    }
    auto parsed = parseGattRequestOptions(options);
    if (auto* error = std::get_if<sdbus::Error>(&parsed)) {
        result.returnError(*error);
        return std::nullopt;
    }
    auto request = std::get<GattRequestOptions>(std::move(parsed));
    // Parsing has shown only that the device path is not empty; this ties it to our adapter.
    if (!bluetoothd_.ours(request.device)) {
        result.returnError(sdbus::Error(bluez::errorInvalidArguments, "not a device of our adapter"));
        return std::nullopt;
    }
    return request;
}

void GattRequests::read(GattCharacteristic& characteristic, sdbus::Result<Bytes>&& result, const Options& options) {
    const auto admitted = admit(characteristic, result, options);
    if (!admitted) return;
    const GattRequestOptions& request = *admitted;
    const Central central = centrals_.requestFrom(request.device, request.mtu);
    // Reads and writes draw from one counter, so an id is unique across both maps: a read numbered
    // 1 may be followed by a write numbered 2.
    const RequestID id = ++nextRequest_;
    qCDebug(bluezLog) << "ReadValue" << id << characteristic.definition.uuid.c_str() << request.device.c_str()
                      << "offset" << request.offset;
    // Stored before the delegate is told, so that the answer finds it however soon it comes.
    pendingReads_.emplace(id, std::move(result));
    delegate_.didReceiveRead(ReadRequest{id, characteristic.definition.uuid, request.offset, central});
}

void GattRequests::write(GattCharacteristic& characteristic, sdbus::Result<>&& result, Bytes value,
                         const Options& options) {
    const auto admitted = admit(characteristic, result, options);
    if (!admitted) return;
    const GattRequestOptions& request = *admitted;
    // Offset and length are each limited by their sum: if the maximum is 512, offset 500 with 12
    // bytes passes and with 13 is refused.
    if (request.offset + value.size() > bluez::maximumAttributeLength) {
        result.returnError(sdbus::Error(bluez::errorInvalidValueLength, "value longer than an attribute"));
        return;
    }
    const Central central = centrals_.requestFrom(request.device, request.mtu);
    const RequestID id = ++nextRequest_;
    qCDebug(bluezLog) << "WriteValue" << id << characteristic.definition.uuid.c_str() << request.device.c_str()
                      << "offset" << request.offset << "length" << value.size();
    pendingWrites_.emplace(id, std::move(result));
    // An ATT write of no bytes arrives as an empty array: that is a write
    // without a value.
    std::optional<Bytes> written;
    if (!value.empty()) written = std::move(value);
    delegate_.didReceiveWrite(
        WriteRequest{id, characteristic.definition.uuid, request.offset, std::move(written), central});
}

// Some device switched updates on; bluetoothd does not say which.
void GattRequests::startNotify(GattCharacteristic& characteristic) {
    // There is no Result to refuse through here, so the error is thrown and sdbus-c++ sends it as
    // the reply.
    if (!bluetoothd_.fromBluetoothd(*characteristic.object))
        throw sdbus::Error(bluez::errorNotPermitted, "only bluetoothd may call");
    if (!characteristic.notifies() && !characteristic.indicates())
        throw sdbus::Error(bluez::errorNotSupported, "neither notifies nor indicates");
    qCDebug(bluezLog) << "StartNotify" << characteristic.definition.uuid.c_str();
    centrals_.startNotify(characteristic.definition.uuid);
}

// The last subscriber switched updates off.
void GattRequests::stopNotify(GattCharacteristic& characteristic) {
    if (!bluetoothd_.fromBluetoothd(*characteristic.object))
        throw sdbus::Error(bluez::errorNotPermitted, "only bluetoothd may call");
    qCDebug(bluezLog) << "StopNotify" << characteristic.definition.uuid.c_str();
    centrals_.stopNotify(characteristic.definition.uuid);
    // With the last subscriber gone, no Confirm can be counted on for an indication still out, so
    // the path is settled here too.
    pacer_.settled(characteristic.path);
}

void GattRequests::confirm(GattCharacteristic& characteristic) {
    // Confirm has no reply, so a call from elsewhere is dropped silently instead of throwing.
    if (!bluetoothd_.fromBluetoothd(*characteristic.object)) return;
    qCDebug(bluezLog) << "Confirm" << characteristic.definition.uuid.c_str();
    pacer_.settled(characteristic.path);
}

bool GattRequests::notifying(const GattCharacteristic& characteristic) const {
    // Backs the Notifying property, computed from the subscriptions on each read so that it cannot
    // drift from them.
    return centrals_.subscriberCount(characteristic.definition.uuid) > 0;
}

} // namespace rede
