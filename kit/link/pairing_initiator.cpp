/*
 * Drives the phone through pairing or a session handshake, one message at a time. In session and
 * qr, start sends hs1 at once and handle turns the hs2 answer into keys. In sas, start sends sas1,
 * sas2 brings the Mac key and a commitment and is answered with the phone's nonce, sas4 opens the
 * commitment and yields the code, and confirm then sends hs1. There is no state variable: which of
 * macKey_, commitment_, code_ and noise_ are filled decides which message is accepted next.
 */
#include "kit/link/pairing_initiator.hpp"

#include "kit/link/pairing_crypto.hpp"
#include "kit/link/pairing_failure.hpp"

#include <algorithm>

namespace rede {

namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 16;

[[noreturn]] void throwFailure(PairingFailure::Code code) { throw PairingFailure(code); }

bool matchesKeyID(crypto::ByteView macKey, const PeerInfo& info) {
    return macKey.size() == keySize && PeerInfo::keyIDFor(macKey) == info.keyID();
}

} // namespace

PairingInitiator::PairingInitiator(crypto::Curve25519PrivateKey identity, crypto::ByteView macKey, PeerInfo info,
                                   PairingMode mode, SecretBytes secret, crypto::Random& random)
    : identity_(std::move(identity)), macKey_(macKey.begin(), macKey.end()), mode_(mode), info_(std::move(info)),
      secret_(std::move(secret)), random_(&random) {
    // The Mac key is not known yet in sas; handleSAS2 makes the key id check when it arrives.
    if (mode_ == PairingMode::sas) return;
    if (!matchesKeyID(macKey_, info_)) throwFailure(PairingFailure::malformed);
    // The invitation secret has the same 16 bytes as a nonce, so nonceSize serves for both.
    if (mode_ == PairingMode::qr && secret_.size() != nonceSize) throwFailure(PairingFailure::malformed);
}

PairingMessage PairingInitiator::start(std::string_view name) {
    if (mode_ != PairingMode::sas) return hello(name);
    const crypto::Key32& own = identity_.publicKey();
    return PairingMessage(PairingMessage::Kind::sas1, crypto::Bytes(own.begin(), own.end()));
}

PairingMessage PairingInitiator::hello(std::string_view name) {
    // An empty HMAC key would make the proof something anyone can compute.
    const std::size_t proofKeySize = mode_ == PairingMode::qr ? nonceSize : 2 * nonceSize;
    if (mode_ != PairingMode::session && secret_.size() != proofKeySize) throwFailure(PairingFailure::malformed);

    NoiseIK noise(NoiseRole::initiator, identity_, macKey_, info_.prologue(mode_));
    // The payload comes from a callback because its proof covers the ephemeral key, which exists
    // only once message 1 is being written.
    const crypto::Bytes message1 = noise.writeMessage1(
        *random_, [&](const crypto::Key32& ephemeral) { return handshakePayload(ephemeral, name); });
    // Stored only after message 1 is complete; if writing throws, noise_ is not set and the secret
    // is not spent.
    noise_.emplace(std::move(noise));
    secret_.clear();

    crypto::Bytes body;
    body.reserve(1 + message1.size());
    // The mode goes in front of the Noise message in the clear, and handleHS2 expects the same
    // byte back.
    body.push_back(rawValue(mode_));
    body.insert(body.end(), message1.begin(), message1.end());
    return PairingMessage(PairingMessage::Kind::hs1, std::move(body));
}

PairingMessage PairingInitiator::confirm(std::string_view name) {
    // code_ is set only when sas4 has opened the commitment, so an early confirm, or one in
    // another mode, stops here.
    if (mode_ != PairingMode::sas || !code_) throwFailure(PairingFailure::malformed);
    return hello(name);
}

crypto::Bytes PairingInitiator::handshakePayload(const crypto::Key32& ephemeral, std::string_view name) const {
    if (mode_ == PairingMode::session) return {};
    const crypto::Digest proof = PairingCrypto::proof(secret_.view(), identity_.publicKey(), macKey_, ephemeral);
    const crypto::Bytes field = PairingCrypto::nameField(name);
    crypto::Bytes payload;
    payload.reserve(proof.size() + field.size());
    payload.insert(payload.end(), proof.begin(), proof.end());
    payload.insert(payload.end(), field.begin(), field.end());
    return payload;
}

PairingStep PairingInitiator::handle(const PairingMessage& message) {
    switch (message.kind) {
    case PairingMessage::Kind::sas2:
        return handleSAS2(message.body);
    case PairingMessage::Kind::sas4:
        return handleSAS4(message.body);
    case PairingMessage::Kind::hs2:
        return handleHS2(message.body);
    case PairingMessage::Kind::error:
        // A known code is thrown as the Mac's own failure: byte 4 becomes badProof. Byte 9, or a
        // body of another length, becomes malformed.
        if (message.body.size() == 1)
            if (std::optional<PairingFailure> failure = PairingFailure::fromRaw(message.body[0])) throw *failure;
        throwFailure(PairingFailure::malformed);
    // These kinds are the ones the phone itself sends, so receiving one is an error.
    case PairingMessage::Kind::hs1:
    case PairingMessage::Kind::sas1:
    case PairingMessage::Kind::sas3:
        break;
    }
    throwFailure(PairingFailure::malformed);
}

PairingStep PairingInitiator::handleSAS2(crypto::ByteView body) {
    // A stored key or commitment means an sas2 was already taken. The body is the 32-byte Mac key,
    // then the 32-byte commitment.
    if (mode_ != PairingMode::sas || !macKey_.empty() || !commitment_.empty() || body.size() != 2 * keySize)
        throwFailure(PairingFailure::malformed);
    macKey_.assign(body.begin(), body.begin() + keySize);
    // The key stays stored even when refused, so no second sas2 is taken.
    if (!matchesKeyID(macKey_, info_)) throwFailure(PairingFailure::malformed);
    commitment_.assign(body.begin() + keySize, body.end());
    // Drawn only after the commitment has arrived. The Mac is then bound to its nonce before it
    // sees this one, and the phone sends its own before seeing the Mac's, so neither can steer the
    // code.
    phoneNonce_ = PairingCrypto::random(*random_, nonceSize);
    return PairingStep{PairingMessage(PairingMessage::Kind::sas3, phoneNonce_), {}, {}};
}

PairingStep PairingInitiator::handleSAS4(crypto::ByteView body) {
    // Without a commitment sas4 came too early; with a code it is a repeat that would replace what
    // the user is comparing.
    if (mode_ != PairingMode::sas || commitment_.empty() || code_) throwFailure(PairingFailure::badProof);
    if (body.size() != nonceSize) throwFailure(PairingFailure::malformed);
    const crypto::Digest opened = PairingCrypto::commitment(macKey_, identity_.publicKey(), body);
    if (!PairingCrypto::equal(opened, commitment_)) throwFailure(PairingFailure::badProof);
    code_ = PairingCrypto::code(macKey_, identity_.publicKey(), body, phoneNonce_);
    crypto::Bytes key;
    key.reserve(2 * nonceSize);
    // Mac nonce first, then phone nonce: 32 bytes, the size hello demands in sas. The order
    // matters, since the proof is keyed with these bytes.
    key.insert(key.end(), body.begin(), body.end());
    key.insert(key.end(), phoneNonce_.begin(), phoneNonce_.end());
    secret_ = SecretBytes(std::move(key));
    return {};
}

PairingStep PairingInitiator::handleHS2(crypto::ByteView body) {
    // noise_ is empty before hello and again after a finished handshake, so an early or repeated
    // hs2 is refused.
    if (body.empty() || body[0] != rawValue(mode_) || !noise_) throwFailure(PairingFailure::malformed);
    const crypto::Bytes payload = noise_->readMessage2(body.subspan(1));
    std::optional<std::string> macName;
    // The name is parsed before split, so a bad name throws and no keys are handed out.
    if (mode_ != PairingMode::session) macName = PairingCrypto::name(payload);
    NoiseKeys keys = noise_->split();
    noise_.reset();
    return PairingStep{std::nullopt, std::move(keys), std::move(macName)};
}

} // namespace rede
