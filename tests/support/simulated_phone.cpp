/*
 * Plays the phone's end of the link over a Link supplied by the test. A handshake starts with
 * pairByQR(), startComparison() or openSession(), goes on as receive() passes pairing frames to
 * the initiator, and ends by storing the Mac's key and a session cipher. From then on that cipher
 * seals outgoing controls and opens the task stream, whose messages go to the task store. Errors
 * caught on incoming data are recorded for the test to inspect instead of being thrown.
 */
#include "support/simulated_phone.hpp"

#include "kit/link/chunker.hpp"
#include "kit/link/pairing_invitation.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/link/rede_bluetooth.hpp"
#include "kit/model/message_codec.hpp"

namespace rede::test {

SimulatedPhone::SimulatedPhone(std::string name, Link& link, crypto::Random& random, const Clock& clock,
                               std::int64_t writeLength)
    : name_(std::move(name)), link_(link), random_(random), clock_(clock), writeLength_(writeLength),
      identity_(crypto::Curve25519PrivateKey::generate(random)) {}

crypto::Bytes SimulatedPhone::publicKey() const {
    const crypto::Key32& key = identity_.publicKey();
    return crypto::Bytes(key.begin(), key.end());
}

const std::optional<std::string>& SimulatedPhone::comparisonCode() const {
    // The function returns a reference, so the empty result has to outlive the call.
    static const std::optional<std::string> none;
    return initiator_ ? initiator_->code() : none;
}

PeerInfo SimulatedPhone::readInfo() { return PeerInfo(link_.readInfo()); }

void SimulatedPhone::pairByQR(std::string_view invitationURL) {
    const PairingInvitation invitation = PairingInvitation::fromURL(invitationURL);
    initiator_ = std::make_unique<PairingInitiator>(identity_, invitation.macKey, readInfo(), PairingMode::qr,
                                                    invitation.secret, random_);
    writePairing(initiator_->start(name_));
}

void SimulatedPhone::startComparison() {
    // This mode starts without the Mac's key, so an empty one is passed; openSession() passes the
    // key kept from a finished handshake.
    initiator_ = std::make_unique<PairingInitiator>(identity_, crypto::Bytes{}, readInfo(), PairingMode::sas,
                                                    SecretBytes{}, random_);
    writePairing(initiator_->start(name_));
}

// Continues the attempt startComparison() made, so that call must come first.
void SimulatedPhone::acceptComparison() { writePairing(initiator_->confirm(name_)); }

void SimulatedPhone::openSession() {
    if (!macKey_) throw PairingFailure(PairingFailure::notPaired);
    initiator_ = std::make_unique<PairingInitiator>(identity_, *macKey_, readInfo(), PairingMode::session,
                                                    SecretBytes{}, random_);
    writePairing(initiator_->start(name_));
}

void SimulatedPhone::dropSession() {
    cipher_.reset();
    // Half-joined frames belong to the old session and must not mix with the next one's.
    streamJoiner_.reset();
}

void SimulatedPhone::writeFrames(std::string_view characteristic, const crypto::Bytes& payload, std::uint8_t flags) {
    // Each characteristic has its own message id, starting at 0. One id covers all frames of a
    // message, and it wraps from 255 back to 0.
    std::uint8_t& id = nextID_[std::string(characteristic)];
    for (const crypto::Bytes& frame : Chunker::split(payload, FrameFlags{flags}, id, writeLength_))
        link_.write(characteristic, frame);
    ++id;
}

void SimulatedPhone::writePairing(const PairingMessage& message) {
    writeFrames(RedeBluetooth::pairingUUID, message.encoded(), 0);
}

void SimulatedPhone::sendControl(const Control& control) {
    const std::string json = MessageCodec::encode(control);
    sendSealed(crypto::Bytes(json.begin(), json.end()));
}

void SimulatedPhone::sendSealed(const crypto::Bytes& payload) {
    PayloadPipeline pipeline;
    // Null before a handshake and after dropSession(); cipher_ keeps ownership, and the pipeline
    // lives only for this call.
    pipeline.cipher = cipher_.get();
    const Packet packet = pipeline.seal(payload);
    writeFrames(RedeBluetooth::controlUUID, packet.data, packet.flags.rawValue);
}

void SimulatedPhone::sendHello(std::int64_t mtu, std::vector<std::int64_t> proto) {
    Control hello = Control::hello(store_.lastAppliedSeq(), mtu);
    hello.proto = std::move(proto);
    hello.app = "1.0";
    hello.dev = name_;
    sendControl(hello);
}

void SimulatedPhone::sendResync() { sendControl(Control::resync(std::string("test"))); }

void SimulatedPhone::sendFocus(std::optional<std::string> shortID, std::optional<std::string> fullID) {
    Control focus(ControlKind::focus);
    focus.i = std::move(shortID);
    focus.id = std::move(fullID);
    sendControl(focus);
}

void SimulatedPhone::sendCadence(std::optional<Cadence> mode) {
    Control cadence(ControlKind::cadence);
    cadence.mode = mode;
    sendControl(cadence);
}

void SimulatedPhone::sendUnpair() { sendControl(Control(ControlKind::unpair)); }

void SimulatedPhone::receive(std::string_view characteristic, crypto::ByteView frame) {
    const bool pairing = characteristic == RedeBluetooth::pairingUUID;
    // Pairing and task-stream frames are joined separately, so an unfinished message on one does
    // not disturb the other. Whatever is not the pairing characteristic counts as the task stream.
    Reassembler& joiner = pairing ? pairingJoiner_ : streamJoiner_;
    std::optional<Packet> packet;
    try {
        // A phone ages its joiners on its own timer; a message cut short by
        // the Mac (a resync drops queued frames) must not cost the next one.
        joiner.expire(clock_.uptime());
        packet = joiner.accept(frame, clock_.uptime());
    } catch (const ProtocolError& error) {
        ++unreadable_;
        lastUnreadable_ = std::string("frame: ") + error.what();
        return;
    }
    // No packet yet means the message still lacks frames, so there is nothing to handle.
    if (!packet) return;
    if (pairing) {
        receivePairing(packet->data);
    } else {
        receiveTaskStream(*packet);
    }
}

void SimulatedPhone::receivePairing(const crypto::Bytes& bytes) {
    // A pairing frame that arrives before the first attempt is dropped without a record.
    if (!initiator_) return;
    try {
        PairingStep step = initiator_->handle(PairingMessage::decode(bytes));
        // Any reply is written before the hello below, so the handshake's last message goes out
        // ahead of the first sealed one.
        if (step.reply) writePairing(*step.reply);
        if (step.keys) {
            macKey_ = initiator_->macKey();
            if (step.macName) macName_ = step.macName;
            cipher_ = std::make_unique<ChaChaSessionCipher>(step.keys->makeCipher(LinkSide::phone));
            streamJoiner_.reset();
            store_ = TaskStore();
            // Comes last, because sendHello() seals with the new cipher and reads its sequence
            // from the new store.
            if (helloAfterHandshake) sendHello(helloMTU);
        }
    } catch (const PairingFailure& failure) {
        pairingFailures_.push_back(failure);
    }
}

void SimulatedPhone::receiveTaskStream(const Packet& packet) {
    Message message;
    try {
        PayloadPipeline pipeline;
        pipeline.cipher = cipher_.get();
        const crypto::Bytes json = pipeline.open(packet.data, packet.flags);
        message =
            MessageCodec::decodeMessage(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    } catch (const std::exception& error) {
        ++unreadable_;
        lastUnreadable_ = std::string("payload: ") + error.what();
        return;
    }
    // Recorded before the store sees it, so messages_ and sequences_ also hold messages that the
    // store then refuses.
    messages_.push_back(message);
    sequences_.push_back(message.seq);
    try {
        store_.apply(message, clock_.now(), storeLog_);
    } catch (const ProtocolError& error) {
        storeErrors_.push_back(error);
    }
}

} // namespace rede::test
