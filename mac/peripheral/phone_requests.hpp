#pragma once

#include "kit/link/reassembler.hpp"
#include "kit/model/control.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/pairing_flow.hpp"
#include "mac/peripheral/peripheral_manager.hpp"
#include "mac/peripheral/phone_session.hpp"
#include "mac/peripheral/task_publisher.hpp"
#include "mac/sources/agent_source.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rede {

// Reads and writes from phones. Every request is answered at once; the
// content of a write is handled after the answer: pairing writes are joined
// per phone and handed to the pairing flow, control writes from the
// session's phone are joined, opened and obeyed.
class PhoneRequests {
public:
    static constexpr std::size_t controlPayloadLimit = 1024;
    static constexpr std::size_t pairingJoinerLimit = 512;
    static constexpr std::size_t maximumPairingJoiners = 8;

    struct Context {
        PeripheralManager& manager;
        ObservedProperties& properties;
        PhoneSession& session;
        TaskPublisher& publisher;
        PairingFlow& pairing;
        const Clock& clock;
        // The current task source, for focus requests.
        std::function<AgentSource&()> source;
    };

    explicit PhoneRequests(Context context) : context_(std::move(context)) {}

    void read(const ReadRequest& request);
    void write(const std::vector<WriteRequest>& requests);
    // Drops stale partial pairing messages; the joiners stay.
    void expireJoiners();
    // The central left: its pairing joiner goes.
    void forget(const Central& central) { pairingJoiners_.erase(central.identifier); }
    // The session and the pairing flow keep the central as last seen: each
    // request and subscription carries its current maximum update length.
    void refresh(const Central& central);

private:
    void pairingWrite(const crypto::Bytes& value, const Central& central);
    void controlWrite(const crypto::Bytes& value, const Central& central);
    void obey(const Control& control, const Central& central);

    Context context_;
    std::map<std::string, Reassembler, std::less<>> pairingJoiners_;
};

} // namespace rede
