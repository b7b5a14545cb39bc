#pragma once

#include "kit/link/noise_symmetric_state.hpp"
#include "kit/platform/crypto.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

namespace rede {

// Which side of the handshake this end plays: the phone initiates, the Mac responds.
enum class NoiseRole : std::uint8_t { initiator, responder };

// Noise HandshakeState for the IK pattern over 25519, ChaChaPoly and SHA256:
//   <- s
//   ...
//   -> e, es, s, ss
//   <- e, ee, se
// Any prologue and any payloads; the ephemeral keys are given by the caller.
class NoiseHandshakeState {
public:
    static constexpr std::string_view protocolName = "Noise_IK_25519_ChaChaPoly_SHA256";
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t message1MinimumSize = 32 + 48 + crypto::aeadTagLength;
    static constexpr std::size_t message2MinimumSize = 32 + crypto::aeadTagLength;

    using Payload = std::function<crypto::Bytes()>;

    // `responderStatic` is the pre-message key: the peer's for the initiator, its
    // own for the responder.
    NoiseHandshakeState(NoiseRole role, const crypto::Curve25519PrivateKey& localStatic,
                        const crypto::Key32& responderStatic, crypto::ByteView prologue);

    // The next message of this side, using `ephemeral` for its e token; the payload
    // is asked for once the tokens before it have been processed.
    crypto::Bytes writeMessage(const crypto::Curve25519PrivateKey& ephemeral, const Payload& payload);
    // Reads the next message of the other side and returns its payload.
    // ProtocolError malformed for a wrong length or an all-zero DH result;
    // crypto::AuthenticationFailure for a bad tag.
    crypto::Bytes readMessage(crypto::ByteView message);

    // After both messages: (initiator → responder, responder → initiator).
    std::pair<crypto::SecretKey, crypto::SecretKey> split();

    bool isInitiator() const { return initiator_; }
    std::size_t messageIndex() const { return messageIndex_; }
    bool isComplete() const { return messageIndex_ == 2; }
    const crypto::Digest& handshakeHash() const { return symmetric_.handshakeHash(); }
    const std::optional<crypto::Key32>& remoteStatic() const { return rs_; }
    const std::optional<crypto::Key32>& remoteEphemeral() const { return re_; }
    const crypto::Key32& localEphemeralPublic() const;
    // Drops the ephemeral keys (the handshake no longer needs them).
    void forgetEphemerals();

private:
    enum class Token : std::uint8_t;
    static std::span<const Token> tokensOf(std::size_t index);
    // The DH tokens, with the keys each side's role gives es and se.
    void mixDH(Token token);
    void mixDH(const crypto::Curve25519PrivateKey& local, const crypto::Key32& remote);

    NoiseSymmetricState symmetric_;
    crypto::Curve25519PrivateKey s_;
    std::optional<crypto::Curve25519PrivateKey> e_;
    std::optional<crypto::Key32> rs_;
    std::optional<crypto::Key32> re_;
    bool initiator_;
    std::size_t messageIndex_ = 0;
};

} // namespace rede
