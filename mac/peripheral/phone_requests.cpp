/*
 * Answers a phone's reads and writes and turns the writes it accepts into events. A write is
 * checked and answered first, then goes by characteristic to a joiner of its own phone for pairing
 * or to the session's control joiner. A whole control message is opened with the session's cipher,
 * decoded and obeyed. Errors in that later work reach the phone as pairing or session error
 * messages, because the stack's answer has already gone out.
 */
#include "mac/peripheral/phone_requests.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_selection.hpp"
#include "mac/peripheral/status_text.hpp"

#include <algorithm>
#include <stdexcept>

namespace rede {

namespace {

constexpr std::string_view badCommand = "BAD_COMMAND";
constexpr std::string_view badCommandText = "命令无效";
constexpr std::string_view versionUnsupported = "VERSION_UNSUPPORTED";
constexpr std::string_view versionUnsupportedText = "请更新 Rede";

} // namespace

PhoneRequests::PhoneRequests(Context context, Events events) : context_(context), events_(std::move(events)) {
    // The check reads the member, since the parameter has been moved from. An empty std::function
    // throws when called, and inside write() that exception would be swallowed, so a missing event
    // has to show here.
    if (!events_.seen || !events_.infoValue || !events_.pairingMessage || !events_.pairingFailed || !events_.unpair ||
        !events_.sendError || !events_.publishSnapshot || !events_.setCadence || !events_.focus)
        throw std::invalid_argument("PhoneRequests needs every event routed");
}

void PhoneRequests::read(const ReadRequest& request) {
    events_.seen(request.central);
    PeripheralManager& manager = context_.manager;
    if (request.characteristic != RedeBluetooth::infoUUID) {
        manager.respond(request, ATTResult::readNotPermitted, {});
        return;
    }
    crypto::Bytes value;
    try {
        value = events_.infoValue();
    } catch (const std::exception&) {
        manager.respond(request, ATTResult::readNotPermitted, {});
        return;
    }
    // An offset equal to the size is allowed and gives an empty answer: with 30 bytes, offset 30
    // succeeds with nothing and 31 is refused. The check also keeps subspan() within the value.
    if (request.offset > value.size()) {
        manager.respond(request, ATTResult::invalidOffset, {});
        return;
    }
    manager.respond(request, ATTResult::success, crypto::ByteView(value).subspan(request.offset));
}

void PhoneRequests::write(const std::vector<WriteRequest>& requests) {
    PeripheralManager& manager = context_.manager;
    for (const WriteRequest& request : requests) {
        events_.seen(request.central);
        const bool pairing = request.characteristic == RedeBluetooth::pairingUUID;
        if (!pairing && request.characteristic != RedeBluetooth::controlUUID) {
            manager.respond(request, ATTResult::writeNotPermitted);
            continue;
        }
        if (request.offset != 0) {
            manager.respond(request, ATTResult::invalidOffset);
            continue;
        }
        // The test for a missing value comes first because the length test and the handlers below
        // dereference it. A value of exactly the maximum length passes.
        if (!request.value || request.value->size() > request.central.maximumUpdateValueLength) {
            manager.respond(request, ATTResult::invalidAttributeValueLength);
            continue;
        }
        // Success only says that the bytes were taken. Whether the message was good is told later
        // through pairingFailed or sendError.
        manager.respond(request, ATTResult::success);
        try {
            if (pairing) {
                pairingWrite(*request.value, request.central);
            } else {
                controlWrite(*request.value, request.central);
            }
        } catch (const std::exception&) {
            // Failures were told to the phone where the protocol has a way;
            // nothing may escape into the stack's callback.
        }
    }
}

// A joiner that stays still counts towards maximumPairingJoiners until forget() removes it.
void PhoneRequests::expireJoiners() {
    for (auto& [identifier, joiner] : pairingJoiners_) joiner.expire(context_.clock.uptime());
}

void PhoneRequests::pairingWrite(const crypto::Bytes& value, const Central& central) {
    auto joiner = pairingJoiners_.find(central.identifier);
    if (joiner == pairingJoiners_.end()) {
        // With eight phones in the map a ninth is ignored without an event, while the eight go on;
        // forget() frees a place.
        if (pairingJoiners_.size() >= maximumPairingJoiners) return;
        joiner = pairingJoiners_.emplace(central.identifier, Reassembler(static_cast<std::int64_t>(pairingJoinerLimit)))
                     .first;
    }
    try {
        std::optional<Packet> packet = joiner->second.accept(value, context_.clock.uptime());
        if (!packet) return;
        // Pairing data does not pass through a PayloadPipeline that could act on flags, so a
        // packet with a flag set is refused.
        if (packet->flags != FrameFlags::none) throw PairingFailure(PairingFailure::malformed);
        events_.pairingMessage(packet->data, central);
    } catch (...) {
        // Catches joining errors, the flag check and what the pairing flow throws; the exception
        // pointer keeps the type for the receiver to tell them apart.
        events_.pairingFailed(std::current_exception(), central);
    }
}

void PhoneRequests::controlWrite(const crypto::Bytes& value, const Central& central) {
    PhoneSession& session = context_.session;
    // Writes from other phones are dropped silently: sendError speaks to the session's phone,
    // which did not send them.
    if (!session.isCentral(central.identifier) || !session.cipher()) return;
    Control control;
    try {
        std::optional<Packet> packet = session.controlJoiner().accept(value, context_.clock.uptime());
        if (!packet) return;
        PayloadPipeline pipeline;
        pipeline.cipher = session.cipher();
        const crypto::Bytes data = pipeline.open(packet->data, packet->flags);
        // Measured after opening, so 1024 bytes of content pass and 1025 fail, whatever the size
        // of the packet that carried them.
        if (data.size() > controlPayloadLimit) throw ProtocolError(ProtocolError::tooLarge);
        control =
            MessageCodec::decodeControl(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        // Joining, opening, size and decoding failures share this one code. obey() runs outside
        // the try, so its own exceptions are not reported as a bad command.
        events_.sendError(std::string(badCommand), std::string(badCommandText), std::nullopt);
        return;
    }
    obey(control, central);
}

void PhoneRequests::obey(const Control& control, const Central& central) {
    if (control.v != 1) {
        events_.sendError(std::string(versionUnsupported), std::string(versionUnsupportedText), std::nullopt);
        return;
    }
    switch (control.t) {
    case ControlKind::hello: {
        // The phone lists the protocols it speaks: [1, 2] is accepted, while [2] or no list at all
        // is refused.
        if (!control.proto || std::ranges::find(*control.proto, 1) == control.proto->end()) {
            events_.sendError(std::string(versionUnsupported), std::string(versionUnsupportedText), std::nullopt);
            return;
        }
        // Activation must come before the snapshot, because the publisher sends none while the
        // session is inactive. The status changes only if the snapshot was queued.
        context_.session.activate(
            Chunker::effectiveMTU(static_cast<std::int64_t>(central.maximumUpdateValueLength), control.mtu));
        if (events_.publishSnapshot("hello")) context_.properties.setStatus(StatusText::pushing);
        return;
    }
    case ControlKind::resync:
        if (context_.session.active()) events_.publishSnapshot("resync");
        return;
    case ControlKind::focus: {
        std::string target;
        // Finding the target and opening its window fail differently: an invalid target is a bad
        // command without a reference, a window that cannot open is reported with the target's ID.
        try {
            target = TaskSelection::focusTarget(control, context_.properties.tasks());
        } catch (const std::exception&) {
            events_.sendError(std::string(badCommand), std::string(badCommandText), std::nullopt);
            return;
        }
        try {
            events_.focus(target);
        } catch (const std::exception&) {
            events_.sendError("FOCUS_UNAVAILABLE", "无法打开对应窗口", target);
        }
        return;
    }
    case ControlKind::cadence:
        // A cadence command without a mode returns to normal.
        events_.setCadence(control.mode.value_or(Cadence::normal));
        return;
    case ControlKind::unpair:
        events_.unpair();
        return;
    }
}

} // namespace rede
