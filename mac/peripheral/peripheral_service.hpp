#pragma once

#include "kit/platform/diagnostics.hpp"
#include "mac/peripheral/frame_queue.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/peripheral_manager.hpp"
#include "mac/peripheral/phone_session.hpp"

#include <functional>
#include <optional>
#include <string>

namespace rede {

// The service's life cycle as the stack reports it: registering the service
// when the power comes on, advertising, and who subscribes and leaves. A
// phone that leaves takes its queued frames, its pairing state and, for the
// session's phone, the session with it. What the pairing flow, the requests
// or the publisher must do it raises as events; the controller routes them.
class PeripheralService {
public:
    struct Context {
        PeripheralManager& manager;
        ObservedProperties& properties;
        PhoneSession& session;
        FrameQueue& queue;
        Diagnostics& diagnostics;
    };

    // Every one is required. The first two ask about the pairing flow's identity.
    struct Events {
        // The keychain has not answered yet.
        std::function<bool()> identityLoading;
        // It answered with the Mac's identity: the service can be offered.
        std::function<bool()> hasIdentity;
        // The service is being registered: pairing replies may go out.
        std::function<void()> registering;
        // The session ends and its queued frames go.
        std::function<void()> endSession;
        // A subscription carried the central's current maximum update length.
        std::function<void(const Central&)> seen;
        std::function<void(const Central&)> pairingSubscribed;
        // The central left a characteristic (the pairing one when `pairing`).
        std::function<void(const Central&, bool pairing)> left;
    };

    PeripheralService(Context context, Events events);

    void stateChanged(PeripheralState state);
    // The keychain answered, with or without an identity.
    void identityReady();
    void serviceAdded(const std::optional<std::string>& error);
    void advertisingStarted(const std::optional<std::string>& error);
    // Advertises when pushing is on, the power is on and pairing is possible.
    void startAdvertising();
    void stopAdvertising() { context_.manager.stopAdvertising(); }
    void subscribed(const Central& central, const std::string& characteristic);
    void unsubscribed(const Central& central, const std::string& characteristic);
    // The same as leaving both characteristics.
    void disconnected(const Central& central);

private:
    Context context_;
    Events events_;
    // The power state the stack last reported; none before its first report.
    std::optional<PeripheralState> reported_;
};

} // namespace rede
