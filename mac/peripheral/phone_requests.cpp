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

namespace rede {

namespace {

constexpr std::string_view badCommand = "BAD_COMMAND";
constexpr std::string_view badCommandText = "命令无效";
constexpr std::string_view versionUnsupported = "VERSION_UNSUPPORTED";
constexpr std::string_view versionUnsupportedText = "请更新 Rede";

} // namespace

void PhoneRequests::refresh(const Central& central) {
    context_.session.refresh(central);
    context_.pairing.refresh(central);
}

void PhoneRequests::read(const ReadRequest& request) {
    refresh(request.central);
    PeripheralManager& manager = context_.manager;
    if (request.characteristic != RedeBluetooth::infoUUID) {
        manager.respond(request, ATTResult::readNotPermitted, {});
        return;
    }
    crypto::Bytes value;
    try {
        value = context_.pairing.infoValue();
    } catch (const std::exception&) {
        manager.respond(request, ATTResult::readNotPermitted, {});
        return;
    }
    if (request.offset > value.size()) {
        manager.respond(request, ATTResult::invalidOffset, {});
        return;
    }
    manager.respond(request, ATTResult::success, crypto::ByteView(value).subspan(request.offset));
}

void PhoneRequests::write(const std::vector<WriteRequest>& requests) {
    PeripheralManager& manager = context_.manager;
    for (const WriteRequest& request : requests) {
        refresh(request.central);
        const bool pairing = request.characteristic == RedeBluetooth::pairingUUID;
        if (!pairing && request.characteristic != RedeBluetooth::controlUUID) {
            manager.respond(request, ATTResult::writeNotPermitted);
            continue;
        }
        if (request.offset != 0) {
            manager.respond(request, ATTResult::invalidOffset);
            continue;
        }
        if (!request.value || request.value->size() > request.central.maximumUpdateValueLength) {
            manager.respond(request, ATTResult::invalidAttributeValueLength);
            continue;
        }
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

void PhoneRequests::expireJoiners() {
    for (auto& [identifier, joiner] : pairingJoiners_) joiner.expire(context_.clock.uptime());
}

void PhoneRequests::pairingWrite(const crypto::Bytes& value, const Central& central) {
    auto joiner = pairingJoiners_.find(central.identifier);
    if (joiner == pairingJoiners_.end()) {
        if (pairingJoiners_.size() >= maximumPairingJoiners) return;
        joiner = pairingJoiners_.emplace(central.identifier, Reassembler(static_cast<std::int64_t>(pairingJoinerLimit)))
                     .first;
    }
    try {
        std::optional<Packet> packet = joiner->second.accept(value, context_.clock.uptime());
        if (!packet) return;
        if (packet->flags != FrameFlags::none) throw PairingFailure(PairingFailure::malformed);
        context_.pairing.receive(packet->data, central);
    } catch (...) {
        context_.pairing.sendFailure(std::current_exception(), central);
    }
}

void PhoneRequests::controlWrite(const crypto::Bytes& value, const Central& central) {
    PhoneSession& session = context_.session;
    if (!session.isCentral(central.identifier) || !session.cipher()) return;
    Control control;
    try {
        std::optional<Packet> packet = session.controlJoiner().accept(value, context_.clock.uptime());
        if (!packet) return;
        PayloadPipeline pipeline;
        pipeline.cipher = session.cipher();
        const crypto::Bytes data = pipeline.open(packet->data, packet->flags);
        if (data.size() > controlPayloadLimit) throw ProtocolError(ProtocolError::tooLarge);
        control =
            MessageCodec::decodeControl(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        context_.publisher.sendError(std::string(badCommand), std::string(badCommandText), std::nullopt);
        return;
    }
    obey(control, central);
}

void PhoneRequests::obey(const Control& control, const Central& central) {
    TaskPublisher& publisher = context_.publisher;
    if (control.v != 1) {
        publisher.sendError(std::string(versionUnsupported), std::string(versionUnsupportedText), std::nullopt);
        return;
    }
    switch (control.t) {
    case ControlKind::hello: {
        if (!control.proto || std::ranges::find(*control.proto, 1) == control.proto->end()) {
            publisher.sendError(std::string(versionUnsupported), std::string(versionUnsupportedText), std::nullopt);
            return;
        }
        context_.session.activate(
            Chunker::effectiveMTU(static_cast<std::int64_t>(central.maximumUpdateValueLength), control.mtu));
        if (publisher.publishSnapshot("hello")) context_.properties.setStatus(StatusText::pushing);
        return;
    }
    case ControlKind::resync:
        if (context_.session.active()) publisher.publishSnapshot("resync");
        return;
    case ControlKind::focus: {
        std::string target;
        try {
            target = TaskSelection::focusTarget(control, context_.properties.tasks());
        } catch (const std::exception&) {
            publisher.sendError(std::string(badCommand), std::string(badCommandText), std::nullopt);
            return;
        }
        try {
            context_.source().focus(target);
        } catch (const std::exception&) {
            publisher.sendError("FOCUS_UNAVAILABLE", "无法打开对应窗口", target);
        }
        return;
    }
    case ControlKind::cadence:
        publisher.setCadence(control.mode.value_or(Cadence::normal));
        return;
    case ControlKind::unpair:
        context_.pairing.removeSessionPhone();
        return;
    }
}

} // namespace rede
