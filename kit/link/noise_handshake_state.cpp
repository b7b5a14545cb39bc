/*
 * Runs the two messages of a Noise IK handshake as lists of tokens, one end writing what the other
 * reads. Each token appends or consumes a key, or mixes a DH result into symmetric_, and each
 * message ends with an encrypted payload. Both ends must feed symmetric_ the same values in the
 * same order, or the next tag check fails. messageIndex_ decides whose turn it is and which tokens
 * apply; after message 2, split hands out the session keys.
 */
#include "kit/link/noise_handshake_state.hpp"

#include "kit/model/protocol_error.hpp"

#include <array>
#include <span>

namespace rede {

namespace {

// Callers keep offset within the message, so the subtraction cannot wrap; offset moves only after
// a successful copy.
crypto::Key32 keyAt(crypto::ByteView message, std::size_t& offset) {
    if (message.size() - offset < NoiseHandshakeState::keySize) throw ProtocolError(ProtocolError::malformed);
    crypto::Key32 key{};
    std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), key.size(), key.begin());
    offset += key.size();
    return key;
}

// A key the pattern needs at this token; its absence means a misuse.
// (Code:: spelled out: GCC 12 crashes on a using-enum name inside a template.)
template <typename Key>
const Key& need(const std::optional<Key>& key) {
    if (!key) throw ProtocolError(ProtocolError::Code::malformed);
    return *key;
}

} // namespace

enum class NoiseHandshakeState::Token : std::uint8_t { e, s, ee, es, se, ss };

// Index 2 and above throws, which is what stops further reads and writes once both messages are
// done.
std::span<const NoiseHandshakeState::Token> NoiseHandshakeState::tokensOf(std::size_t index) {
    // IK: message 1 from the initiator, message 2 from the responder.
    static constexpr std::array<Token, 4> message1{Token::e, Token::es, Token::s, Token::ss};
    static constexpr std::array<Token, 3> message2{Token::e, Token::ee, Token::se};
    if (index == 0) return message1;
    if (index == 1) return message2;
    throw ProtocolError(ProtocolError::malformed);
}

NoiseHandshakeState::NoiseHandshakeState(NoiseRole role, const crypto::Curve25519PrivateKey& localStatic,
                                         const crypto::Key32& responderStatic, crypto::ByteView prologue)
    : symmetric_(protocolName), s_(localStatic), initiator_(role == NoiseRole::initiator) {
    symmetric_.mixHash(prologue);
    // The responder leaves rs_ empty: it learns the initiator's static key from the s token of
    // message 1.
    if (initiator_) rs_ = responderStatic;
    // The responder's static key is known to both sides before the first message.
    symmetric_.mixHash(responderStatic);
}

const crypto::Key32& NoiseHandshakeState::localEphemeralPublic() const {
    if (!e_) throw ProtocolError(ProtocolError::malformed);
    return e_->publicKey();
}

void NoiseHandshakeState::forgetEphemerals() {
    e_.reset();
    re_.reset();
}

void NoiseHandshakeState::mixDH(const crypto::Curve25519PrivateKey& local, const crypto::Key32& remote) {
    auto shared = local.sharedSecret(remote);
    // A small-order peer key would make every later key predictable.
    if (!shared) throw ProtocolError(ProtocolError::malformed);
    symmetric_.mixKey(shared->view());
}

// The first letter names the initiator's key and the second the responder's. For es the initiator
// combines e_ with rs_ and the responder s_ with re_, so both reach the same secret.
void NoiseHandshakeState::mixDH(Token token) {
    switch (token) {
    case Token::ee:
        return mixDH(need(e_), need(re_));
    case Token::es:
        return initiator_ ? mixDH(need(e_), need(rs_)) : mixDH(s_, need(re_));
    case Token::se:
        return initiator_ ? mixDH(s_, need(re_)) : mixDH(need(e_), need(rs_));
    case Token::ss:
        return mixDH(s_, need(rs_));
    case Token::e:
    case Token::s:
        return; // not DH tokens: the message's own loop handles them
    }
}

crypto::Bytes NoiseHandshakeState::writeMessage(const crypto::Curve25519PrivateKey& ephemeral, const Payload& payload) {
    // Even indexes belong to the initiator: at index 0 both sides of the comparison are true for
    // it, at index 1 both are false for the responder.
    const bool ourTurn = (messageIndex_ % 2 == 0) == initiator_;
    const auto tokens = tokensOf(messageIndex_);
    if (!ourTurn) throw ProtocolError(ProtocolError::malformed);

    crypto::Bytes out;
    auto append = [&out](crypto::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    for (Token token : tokens) {
        switch (token) {
        case Token::e:
            e_ = ephemeral;
            append(e_->publicKey());
            symmetric_.mixHash(e_->publicKey());
            break;
        case Token::s:
            // In message 1 es comes before s, so a key is already set and the static key goes out
            // encrypted, as 32 bytes plus a 16-byte tag.
            append(symmetric_.encryptAndHash(s_.publicKey()));
            break;
        case Token::ee:
        case Token::es:
        case Token::se:
        case Token::ss:
            mixDH(token);
            break;
        }
    }
    // The payload callback runs here, after e_ has been set and the message's DH tokens mixed in.
    append(symmetric_.encryptAndHash(payload ? payload() : crypto::Bytes{}));
    ++messageIndex_;
    return out;
}

// A throw partway leaves symmetric_ already advanced while messageIndex_ stays put, so the object
// must not be used again after a failure; NoiseIK ensures this with its phase.
crypto::Bytes NoiseHandshakeState::readMessage(crypto::ByteView message) {
    const bool theirTurn = (messageIndex_ % 2 == 0) != initiator_;
    const auto tokens = tokensOf(messageIndex_);
    if (!theirTurn) throw ProtocolError(ProtocolError::malformed);

    std::size_t offset = 0;
    for (Token token : tokens) {
        switch (token) {
        case Token::e:
            re_ = keyAt(message, offset);
            symmetric_.mixHash(*re_);
            break;
        case Token::s: {
            // With a key set the field is 48 bytes, without one 32.
            const std::size_t length = NoiseHandshakeState::keySize + (symmetric_.hasKey() ? crypto::aeadTagLength : 0);
            if (message.size() - offset < length) throw ProtocolError(ProtocolError::malformed);
            const crypto::Bytes key = symmetric_.decryptAndHash(message.subspan(offset, length));
            if (key.size() != keySize) throw ProtocolError(ProtocolError::malformed);
            offset += length;
            rs_.emplace();
            std::copy(key.begin(), key.end(), rs_->begin());
            break;
        }
        case Token::ee:
        case Token::es:
        case Token::se:
        case Token::ss:
            mixDH(token);
            break;
        }
    }
    // Everything after the tokens counts as payload, so surplus trailing bytes make the tag check
    // fail.
    crypto::Bytes payload = symmetric_.decryptAndHash(message.subspan(offset));
    ++messageIndex_;
    return payload;
}

std::pair<crypto::SecretKey, crypto::SecretKey> NoiseHandshakeState::split() {
    if (!isComplete()) throw ProtocolError(ProtocolError::malformed);
    // The session keys come from symmetric_ alone, so the ephemeral keys can go first.
    forgetEphemerals();
    return symmetric_.split();
}

} // namespace rede
