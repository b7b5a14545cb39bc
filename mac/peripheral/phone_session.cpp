/*
 * Moves the session from idle to awaiting the hello, to active and back, keeping the active flag
 * in ObservedProperties, where active() reads it.
 */
#include "mac/peripheral/phone_session.hpp"

namespace rede {

// Leaves the numbering, control joiner and active flag alone, so an earlier session must go
// through end() first.
void PhoneSession::start(const Central& central, std::optional<crypto::Bytes> phoneKey,
                         std::unique_ptr<ChaChaSessionCipher> cipher, double helloDeadline) {
    central_ = central;
    phoneKey_ = std::move(phoneKey);
    cipher_ = std::move(cipher);
    helloDeadline_ = helloDeadline;
}

void PhoneSession::activate(std::int64_t notifyLength) {
    notifyLength_ = notifyLength;
    properties_.setSessionActive(true);
    // Zero turns helloOverdue() off.
    helloDeadline_ = 0;
}

void PhoneSession::end() {
    cipher_.reset();
    phoneKey_.reset();
    central_.reset();
    properties_.setSessionActive(false);
    helloDeadline_ = 0;
    notifyLength_.reset();
    controlJoiner_.reset();
    sequence_ = SequenceNumber();
    messageID_ = 0;
}

// Gives 0 when neither a hello nor a central is there.
std::int64_t PhoneSession::notifyLength() const {
    return notifyLength_.value_or(central_ ? static_cast<std::int64_t>(central_->maximumUpdateValueLength) : 0);
}

} // namespace rede
