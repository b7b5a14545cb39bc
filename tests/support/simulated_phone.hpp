#pragma once

#include "kit/link/chacha_session_cipher.hpp"
#include "kit/link/pairing_failure.hpp"
#include "kit/link/pairing_initiator.hpp"
#include "kit/link/peer_info.hpp"
#include "kit/link/reassembler.hpp"
#include "kit/model/control.hpp"
#include "kit/model/message.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_store.hpp"
#include "kit/platform/clock.hpp"
#include "kit/platform/crypto.hpp"
#include "support/capturing_diagnostics.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rede::test {

// A phone built only from the kit's phone halves: the pairing initiator, the
// frame joiner, the payload pipeline with the phone's cipher and the task
// store. It knows nothing of how bytes cross the air: a Link carries its
// reads and writes, and whoever delivers the Mac's notifications and
// indications calls receive().
class SimulatedPhone {
public:
    class Link {
    public:
        virtual ~Link() = default;
        // The info characteristic's value.
        virtual crypto::Bytes readInfo() = 0;
        // One frame on the pairing or control characteristic.
        virtual void write(std::string_view characteristic, const crypto::Bytes& frame) = 0;
    };

    SimulatedPhone(std::string name, Link& link, crypto::Random& random, const Clock& clock,
                   std::int64_t writeLength = 182);

    const std::string& name() const { return name_; }
    const crypto::Curve25519PrivateKey& identity() const { return identity_; }
    crypto::Bytes publicKey() const;

    // Pairing. Each starts a new attempt and writes its first message.
    void pairByQR(std::string_view invitationURL);
    void startComparison();
    // The phone's user accepts the code shown (after sas4): writes hs1.
    void acceptComparison();
    // Reconnects to the Mac it trusts with a session handshake.
    void openSession();

    // After a handshake the phone sends its hello at once (as a real one does)
    // unless this is false.
    bool helloAfterHandshake = true;
    std::int64_t helloMTU = 182;

    // Control messages, sealed and framed for the control characteristic.
    void sendHello(std::int64_t mtu, std::vector<std::int64_t> proto = {1});
    void sendResync();
    void sendFocus(std::optional<std::string> shortID, std::optional<std::string> fullID);
    void sendCadence(std::optional<Cadence> mode);
    void sendUnpair();
    void sendControl(const Control& control);
    // Anything on the control characteristic, sealed as a control would be.
    void sendSealed(const crypto::Bytes& payload);

    // A notification or indication from the Mac.
    void receive(std::string_view characteristic, crypto::ByteView frame);

    // What the phone holds.
    const TaskStore& store() const { return store_; }
    const std::vector<Message>& messages() const { return messages_; }
    // Task-stream messages the store refused, with the error.
    const std::vector<ProtocolError>& storeErrors() const { return storeErrors_; }
    // Task-stream payloads that did not open or decode.
    int unreadable() const { return unreadable_; }
    const std::string& lastUnreadable() const { return lastUnreadable_; }
    const std::vector<PairingFailure>& pairingFailures() const { return pairingFailures_; }
    const std::optional<std::string>& comparisonCode() const;
    bool hasSession() const { return cipher_ != nullptr; }
    const std::optional<crypto::Bytes>& trustedMacKey() const { return macKey_; }
    const std::optional<std::string>& macName() const { return macName_; }
    const std::vector<std::uint32_t>& sequences() const { return sequences_; }

    // Forgets the session (the phone went out of range); keeps the trust.
    void dropSession();

private:
    PeerInfo readInfo();
    void writeFrames(std::string_view characteristic, const crypto::Bytes& payload, std::uint8_t flags);
    void writePairing(const PairingMessage& message);
    void receivePairing(const crypto::Bytes& bytes);
    void receiveTaskStream(const Packet& packet);

    std::string name_;
    Link& link_;
    crypto::Random& random_;
    const Clock& clock_;
    std::int64_t writeLength_;
    crypto::Curve25519PrivateKey identity_;

    std::unique_ptr<PairingInitiator> initiator_;
    std::optional<crypto::Bytes> macKey_;
    std::optional<std::string> macName_;
    std::unique_ptr<ChaChaSessionCipher> cipher_;
    std::map<std::string, std::uint8_t, std::less<>> nextID_;
    Reassembler pairingJoiner_{512};
    Reassembler streamJoiner_{1 << 20};

    TaskStore store_;
    CapturingDiagnostics storeLog_;
    std::vector<Message> messages_;
    std::vector<ProtocolError> storeErrors_;
    std::vector<std::uint32_t> sequences_;
    int unreadable_ = 0;
    std::string lastUnreadable_;
    std::vector<PairingFailure> pairingFailures_;
};

} // namespace rede::test
