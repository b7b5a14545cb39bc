// Reads and writes from phones: every request is answered at once, its
// content handled after the answer.
#include "mac/peripheral/mac_peripheral.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_selection.hpp"

#include <algorithm>

namespace rede {

namespace {

// Answers the phones' reads and writes and acts on what was written. A write passes the attribute
// checks, gets its response, and then goes to pairingWrite or controlWrite, where frames are
// gathered until a packet is complete. Pairing messages drive responder_, while control messages
// are opened with the session's cipher_ and carried out by handleControl. A hello is what makes
// the session active, and the publishing methods wait for it.
constexpr std::string_view badCommand = "BAD_COMMAND";
constexpr std::string_view badCommandText = "命令无效";
constexpr std::string_view versionUnsupported = "VERSION_UNSUPPORTED";
constexpr std::string_view versionUnsupportedText = "请更新 Rede";

} // namespace

void MacPeripheral::peripheralManagerDidReceiveRead(const ReadRequest& request) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    refreshCentral(request.central);
    if (request.characteristic != RedeBluetooth::infoUUID) {
        manager_->respond(request, ATTResult::readNotPermitted, {});
        return;
    }
    crypto::Bytes value;
    try {
        // infoValue throws while there is no responder; the phone then sees the same refusal as
        // for an unreadable characteristic.
        value = infoValue();
    } catch (const std::exception&) {
        manager_->respond(request, ATTResult::readNotPermitted, {});
        return;
    }
    // An offset equal to the size is allowed and answers with no bytes, which ends a read made in
    // parts: for a 10-byte value 10 succeeds and 11 is refused. subspan below relies on this
    // bound.
    if (request.offset > value.size()) {
        manager_->respond(request, ATTResult::invalidOffset, {});
        return;
    }
    manager_->respond(request, ATTResult::success, crypto::ByteView(value).subspan(request.offset));
}

void MacPeripheral::peripheralManagerDidReceiveWrites(const std::vector<WriteRequest>& requests) {
    REDE_ASSERT_MAIN_THREAD(thread_);
    for (const WriteRequest& request : requests) {
        refreshCentral(request.central);
        const bool pairing = request.characteristic == RedeBluetooth::pairingUUID;
        if (!pairing && request.characteristic != RedeBluetooth::controlUUID) {
            manager_->respond(request, ATTResult::writeNotPermitted);
            continue;
        }
        // Long messages are split by the link's own framing, so each write has to be a whole frame
        // starting at offset 0.
        if (request.offset != 0) {
            manager_->respond(request, ATTResult::invalidOffset);
            continue;
        }
        if (!request.value || request.value->size() > request.central.maximumUpdateValueLength) {
            manager_->respond(request, ATTResult::invalidAttributeValueLength);
            continue;
        }
        // The response says only that the frame arrived. Whatever goes wrong in the content is
        // reported by a message of its own, since the answer has already gone.
        manager_->respond(request, ATTResult::success);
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

void MacPeripheral::pairingWrite(const crypto::Bytes& value, const Central& central) {
    // Each central has its own reassembler, so frames of two phones pairing at once do not mix. A
    // new central beyond the limit is ignored without an answer; room returns when one
    // unsubscribes or disconnects.
    auto joiner = pairingAssemblers_.find(central.identifier);
    if (joiner == pairingAssemblers_.end()) {
        if (pairingAssemblers_.size() >= maximumPairingJoiners) return;
        joiner = pairingAssemblers_
                     .emplace(central.identifier, Reassembler(static_cast<std::int64_t>(pairingJoinerLimit)))
                     .first;
    }
    try {
        std::optional<Packet> packet = joiner->second.accept(value, services_.clock.uptime());
        if (!packet) return;
        // Pairing runs before there is a session cipher, so a packet with any flag set is treated
        // as malformed.
        if (packet->flags != FrameFlags::none) throw PairingFailure(PairingFailure::malformed);
        handlePairingMessage(packet->data, central);
    } catch (...) {
        sendPairingFailure(std::current_exception(), central);
    }
}

void MacPeripheral::handlePairingMessage(const crypto::Bytes& bytes, const Central& central) {
    const PairingMessage message = PairingMessage::decode(bytes);
    // Judged before the switch, because sas1 below replaces pairingCentral_ with the sender.
    const bool fromPairingCentral = pairingCentral_ && pairingCentral_->identifier == central.identifier;
    switch (message.kind) {
    case PairingMessage::Kind::sas1: pairingCentral_ = central; break;
    case PairingMessage::Kind::sas3:
        if (!fromPairingCentral) throw PairingFailure(PairingFailure::malformed);
        break;
    case PairingMessage::Kind::hs1:
        // The session's own phone starts over.
        if (central_ && central_->identifier == central.identifier) endSession(false);
        // Code pairing has to be continued by the phone that began it with sas1. The other modes,
        // and an empty body, pass on to the responder without this check.
        if (!message.body.empty() && message.body[0] == rawValue(PairingMode::sas) && !fromPairingCentral)
            throw PairingFailure(PairingFailure::malformed);
        break;
    default: break;
    }
    if (!responder_) {
        assign(Property::comparisonCode, comparisonCode_, std::optional<std::string>());
        return;
    }
    const PeerInfo info(infoValue());
    std::optional<PairingResult> result = responder_->handle(message.kind, message.body, info,
                                                             services_.hostName.nameOrDefault(),
                                                             services_.clock.uptime());
    // The result is applied before the code is read back, so the property shows the responder's
    // state after the whole step.
    if (result) applyPairingResult(*result, central);
    assign(Property::comparisonCode, comparisonCode_, responder_->code());
}

void MacPeripheral::controlWrite(const crypto::Bytes& value, const Central& central) {
    // A central other than the session's own gets no error message: sendError addresses central_,
    // which would be a different phone.
    if (!central_ || central_->identifier != central.identifier || !cipher_) return;
    Control control;
    try {
        std::optional<Packet> packet = controlAssembler_.accept(value, services_.clock.uptime());
        if (!packet) return;
        PayloadPipeline pipeline;
        pipeline.cipher = cipher_.get();
        const crypto::Bytes data = pipeline.open(packet->data, packet->flags);
        // The limit applies to the opened payload, whose size is known only after the pipeline has
        // undone what the flags call for.
        if (data.size() > controlPayloadLimit) throw ProtocolError(ProtocolError::tooLarge);
        control = MessageCodec::decodeControl(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        sendError(std::string(badCommand), std::string(badCommandText), std::nullopt);
        return;
    }
    // Outside the try block, so a failure while carrying out a valid command is not reported as
    // BAD_COMMAND.
    handleControl(control, central);
}

void MacPeripheral::handleControl(const Control& control, const Central& central) {
    if (control.v != 1) {
        sendError(std::string(versionUnsupported), std::string(versionUnsupportedText), std::nullopt);
        return;
    }
    switch (control.t) {
    case ControlKind::hello: {
        // The phone lists the protocols it speaks and 1 has to be among them: {1, 2} is accepted,
        // {2, 3} or a missing list is refused.
        if (!control.proto || std::ranges::find(*control.proto, 1) == control.proto->end()) {
            sendError(std::string(versionUnsupported), std::string(versionUnsupportedText), std::nullopt);
            return;
        }
        // Order matters from here on. send splits by this length, and publishSnapshot returns
        // false until sessionActive_ is set, so both come before the snapshot.
        taskNotifyLength_ =
            Chunker::effectiveMTU(static_cast<std::int64_t>(central.maximumUpdateValueLength), control.mtu);
        assign(Property::sessionActive, sessionActive_, true);
        // Zero means no deadline; tick would otherwise end the session when the time ran out.
        handshakeDeadline_ = 0;
        if (publishSnapshot("hello")) setStatus("iPhone · 推送中");
        return;
    }
    case ControlKind::resync:
        if (sessionActive_) publishSnapshot("resync");
        return;
    case ControlKind::focus: {
        std::string target;
        try {
            // Two failures are kept apart: a target that cannot be resolved is a bad command,
            // while a source that cannot open it is reported with the target as reference.
            target = TaskSelection::focusTarget(control, tasks_);
        } catch (const std::exception&) {
            sendError(std::string(badCommand), std::string(badCommandText), std::nullopt);
            return;
        }
        try {
            source_->focus(target);
        } catch (const std::exception&) {
            sendError("FOCUS_UNAVAILABLE", "无法打开对应窗口", target);
        }
        return;
    }
    // A missing mode returns to normal. The new cadence is used by the next publishChanges and by
    // the heartbeat interval in tick.
    case ControlKind::cadence: cadence_ = control.mode.value_or(Cadence::normal); return;
    case ControlKind::unpair: {
        if (!currentPhone_) return;
        // The peer is looked up by the key of the current phone, not by anything in the message,
        // so a phone can unpair only itself. removePeer gets a copy, which does not depend on its
        // place in peers_.
        auto peer = std::ranges::find_if(peers_, [&](const TrustedPeer& p) { return p.publicKey == *currentPhone_; });
        if (peer != peers_.end()) removePeer(TrustedPeer(*peer));
        return;
    }
    }
}

} // namespace rede
