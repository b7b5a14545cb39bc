#pragma once

#include "kit/link/chacha_session_cipher.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/platform/crypto.hpp"
#include "mac/peripheral/observed_properties.hpp"
#include "mac/peripheral/peripheral_manager.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace rede {

// Sequence numbers of the messages to the phone: 0 before the first, then
// 1, 2, ..., and 1 again after the largest (never 0).
class SequenceNumber {
public:
    explicit SequenceNumber(std::uint32_t last = 0) : last_(last) {}
    std::uint32_t last() const { return last_; }
    // The next message must start over with a snapshot.
    bool exhausted() const { return last_ == std::numeric_limits<std::uint32_t>::max(); }
    std::uint32_t next() {
        last_ = exhausted() ? 1 : last_ + 1;
        return last_;
    }

private:
    std::uint32_t last_;
};

// The one encrypted phone session: which phone holds it, its cipher, whether
// its hello came, and the numbering of what it is sent. Idle, awaiting the
// hello (a handshake completed) or active; ending it returns to idle. Also
// knows which phones listen on the task stream, which outlives sessions.
class PhoneSession {
public:
    static constexpr std::size_t controlLimit = 4096;

    explicit PhoneSession(ObservedProperties& properties) : properties_(properties) {}

    // A handshake completed: the phone has until `helloDeadline` to say hello.
    void start(const Central& central, std::optional<crypto::Bytes> phoneKey,
               std::unique_ptr<ChaChaSessionCipher> cipher, double helloDeadline);
    // The hello came: the session is active with the agreed notification length.
    void activate(std::int64_t notifyLength);
    // Back to idle; the subscriptions stay.
    void end();

    bool active() const { return properties_.sessionActive(); }
    const std::optional<Central>& central() const { return central_; }
    bool isCentral(const std::string& identifier) const { return central_ && central_->identifier == identifier; }
    // A request carries the central's current maximum update length.
    void refresh(const Central& central) {
        if (isCentral(central.identifier)) central_ = central;
    }
    const std::optional<crypto::Bytes>& phoneKey() const { return phoneKey_; }
    ChaChaSessionCipher* cipher() const { return cipher_.get(); }
    bool helloOverdue(double now) const { return helloDeadline_ > 0 && now >= helloDeadline_; }
    // The notification length: agreed in the hello, else the central's maximum.
    std::int64_t notifyLength() const;
    Reassembler& controlJoiner() { return controlJoiner_; }

    // Restarts with every session.
    SequenceNumber& sequence() { return sequence_; }
    // Task-stream frame ids: 0 to 255, wrapping.
    std::uint8_t messageID() const { return messageID_; }
    void advanceMessageID() { ++messageID_; }

    void subscribe(const std::string& identifier) { subscribed_.insert(identifier); }
    void unsubscribe(const std::string& identifier) { subscribed_.erase(identifier); }
    void clearSubscriptions() { subscribed_.clear(); }
    bool centralSubscribed() const { return central_ && subscribed_.contains(central_->identifier); }

private:
    ObservedProperties& properties_;
    std::optional<Central> central_;
    std::optional<crypto::Bytes> phoneKey_;
    std::unique_ptr<ChaChaSessionCipher> cipher_;
    double helloDeadline_ = 0;
    std::optional<std::int64_t> notifyLength_;
    Reassembler controlJoiner_{static_cast<std::int64_t>(controlLimit)};
    SequenceNumber sequence_;
    std::uint8_t messageID_ = 0;
    std::set<std::string, std::less<>> subscribed_;
};

} // namespace rede
