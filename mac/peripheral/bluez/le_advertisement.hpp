#pragma once

#include "mac/peripheral/bluez/bluez_adapter_tracker.hpp"
#include "mac/peripheral/bluez/posted_delegate.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace rede {

// Our LE advertisement, exported on our connection and registered with
// bluetoothd on the adapter the tracker follows. Every start is answered
// through the delegate, unless advertising stops before bluetoothd answers
// and no start follows by then; one that does answers them all with its result.
class LeAdvertisement {
public:
    // Without a bus (no connection) nothing here may be called.
    // onRefused: bluetoothd refused us the registration.
    LeAdvertisement(sdbus::IConnection* connection, BluezAdapterTracker& bluetoothd, PostedDelegate& delegate,
                    std::function<void()> onRefused);

    LeAdvertisement(const LeAdvertisement&) = delete;
    LeAdvertisement& operator=(const LeAdvertisement&) = delete;

    void start(const AdvertisementData& data);
    void stop();
    // bluetoothd or its adapter left, and every registration with it.
    void forgetRegistration();

private:
    void exportAdvertisement();
    void registerAdvertisement();
    void unregisterAdvertisement();

    sdbus::IConnection* connection_;
    BluezAdapterTracker& bluetoothd_;
    PostedDelegate& delegate_;
    std::function<void()> onRefused_;

    std::unique_ptr<sdbus::IObject> object_;
    AdvertisementData data_;
    bool registered_ = false;
    bool registering_ = false;
    // Starts that share the answer of the registration in flight.
    int waiting_ = 0;
    std::uint64_t epoch_ = 0;
};

} // namespace rede
