#pragma once

#include "kit/link/reassembler.hpp"
#include "kit/model/control.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/peripheral_manager.hpp"
#include "mac/peripheral/phone_session.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// Reads and writes from phones. Every request is answered at once; the
// content of a write is handled after the answer: pairing writes are joined
// per phone and handed to the pairing flow, control writes from the
// session's phone are joined, opened and obeyed. What the pairing flow, the
// publisher or the task source must do it raises as events; the controller
// routes them.
class PhoneRequests {
public:
    static constexpr std::size_t controlPayloadLimit = 1024;
    static constexpr std::size_t pairingJoinerLimit = 512;
    static constexpr std::size_t maximumPairingJoiners = 8;

    struct Context {
        PeripheralManager& manager;
        ObservedProperties& properties;
        PhoneSession& session;
        const Clock& clock;
    };

    // Every one is required.
    struct Events {
        // A request carried the central's current maximum update length.
        std::function<void(const Central&)> seen;
        // Asks the pairing flow for the info value; throws while there is none.
        std::function<crypto::Bytes()> infoValue;
        // A whole pairing message; throws what the phone must be told.
        std::function<void(const crypto::Bytes&, const Central&)> pairingMessage;
        // Tells the central its pairing message failed; never throws.
        std::function<void(std::exception_ptr, const Central&)> pairingFailed;
        // The session's phone asked to be forgotten.
        std::function<void()> unpair;
        // An error message to the session's phone, best effort.
        std::function<void(std::string code, std::string msg, std::optional<std::string> ref)> sendError;
        // True when the snapshot was queued.
        std::function<bool(std::string_view reason)> publishSnapshot;
        std::function<void(Cadence)> setCadence;
        // Brings the task's window forward; throws when it cannot.
        std::function<void(const std::string& taskID)> focus;
    };

    PhoneRequests(Context context, Events events);

    void read(const ReadRequest& request);
    void write(const std::vector<WriteRequest>& requests);
    // Drops stale partial pairing messages; the joiners stay.
    void expireJoiners();
    // The central left: its pairing joiner goes.
    void forget(const Central& central) { pairingJoiners_.erase(central.identifier); }

private:
    void pairingWrite(const crypto::Bytes& value, const Central& central);
    void controlWrite(const crypto::Bytes& value, const Central& central);
    void obey(const Control& control, const Central& central);

    Context context_;
    Events events_;
    std::map<std::string, Reassembler, std::less<>> pairingJoiners_;
};

} // namespace rede
