#pragma once

#include "mac/peripheral/frame_queue.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/pairing_flow.hpp"
#include "mac/peripheral/peripheral_manager.hpp"
#include "mac/peripheral/phone_requests.hpp"
#include "mac/peripheral/phone_session.hpp"
#include "mac/peripheral/task_publisher.hpp"

#include <optional>
#include <string>

namespace rede {

// The service's life cycle as the stack reports it: registering the service
// when the power comes on, advertising, and who subscribes and leaves. A
// phone that leaves takes its queued frames, its pairing state and, for the
// session's phone, the session with it.
class PeripheralService {
public:
    struct Context {
        PeripheralManager& manager;
        ObservedProperties& properties;
        PhoneSession& session;
        FrameQueue& queue;
        TaskPublisher& publisher;
        PairingFlow& pairing;
        PhoneRequests& requests;
        Diagnostics& diagnostics;
    };

    explicit PeripheralService(Context context) : context_(context) {}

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
    // The power state the stack last reported; none before its first report.
    std::optional<PeripheralState> reported_;
};

} // namespace rede
