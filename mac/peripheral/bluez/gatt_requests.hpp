#pragma once

#include "mac/peripheral/bluez/bluez_adapter_tracker.hpp"
#include "mac/peripheral/bluez/bluez_centrals.hpp"
#include "mac/peripheral/bluez/gatt_application.hpp"
#include "mac/peripheral/bluez/gatt_request.hpp"
#include "mac/peripheral/bluez/posted_delegate.hpp"
#include "mac/peripheral/bluez/update_pacer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace rede {

// bluetoothd's calls on our characteristics, turned into the delegate's
// requests and subscriptions; its answers go back as BlueZ errors or values.
// Only bluetoothd may call, and only for devices of our adapter.
class GattRequests final : public GattCharacteristicCalls {
public:
    GattRequests(const BluezAdapterTracker& bluetoothd, BluezCentrals& centrals, UpdatePacer& pacer,
                 PostedDelegate& delegate)
        : bluetoothd_(bluetoothd), centrals_(centrals), pacer_(pacer), delegate_(delegate) {}

    GattRequests(const GattRequests&) = delete;
    GattRequests& operator=(const GattRequests&) = delete;

    // An answer to a request already answered or forgotten goes nowhere.
    void respond(const ReadRequest& request, ATTResult result, std::span<const std::uint8_t> value);
    void respond(const WriteRequest& request, ATTResult result);
    // bluetoothd left: answers would go to nobody.
    void forgetPending();

    void read(GattCharacteristic& characteristic, sdbus::Result<std::vector<std::uint8_t>>&& result,
              const Options& options) override;
    void write(GattCharacteristic& characteristic, sdbus::Result<>&& result, std::vector<std::uint8_t> value,
               const Options& options) override;
    void startNotify(GattCharacteristic& characteristic) override;
    void stopNotify(GattCharacteristic& characteristic) override;
    void confirm(GattCharacteristic& characteristic) override;
    bool notifying(const GattCharacteristic& characteristic) const override;

private:
    template <typename Result>
    std::optional<GattRequestOptions> admit(const GattCharacteristic& characteristic, Result& result,
                                            const Options& options) const;

    const BluezAdapterTracker& bluetoothd_;
    BluezCentrals& centrals_;
    UpdatePacer& pacer_;
    PostedDelegate& delegate_;

    RequestID nextRequest_ = 0;
    std::map<RequestID, sdbus::Result<std::vector<std::uint8_t>>> pendingReads_;
    std::map<RequestID, sdbus::Result<>> pendingWrites_;
};

} // namespace rede
