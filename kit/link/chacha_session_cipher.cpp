/*
 * Seals and opens link payloads with an AEAD whose nonce is a direction label followed by a
 * message counter. seal takes the next value of sent_ and puts the nonce in front of the
 * ciphertext; open reads the nonce back from the payload, checks it against the expected label and
 * received_, and only then decrypts. Each direction keeps its own counter, so payloads must be
 * opened in the order they were sealed, though gaps are accepted.
 */
#include "kit/link/chacha_session_cipher.hpp"

#include "kit/link/protocol_constants.hpp"
#include "kit/model/protocol_error.hpp"

#include <algorithm>

namespace rede {

namespace {

constexpr ChaChaSessionCipher::Label label(std::string_view text) {
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
            static_cast<std::uint8_t>(text[3])};
}

ChaChaSessionCipher::Label checkedLabel(crypto::ByteView bytes) {
    ChaChaSessionCipher::Label out{};
    if (bytes.size() != out.size()) throw ProtocolError(ProtocolError::malformed);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Compares whole values instead of using contains, so stray bits are refused too: 0x06 contains
// encrypted but does not pass.
bool isSealedFlags(FrameFlags flags) {
    return flags == FrameFlags::encrypted || flags == (FrameFlags::encrypted | FrameFlags::compressed);
}

} // namespace

const ChaChaSessionCipher::Label ChaChaSessionCipher::macToPhone = label(protocol_constants::macToPhoneLabel);
const ChaChaSessionCipher::Label ChaChaSessionCipher::phoneToMac = label(protocol_constants::phoneToMacLabel);

ChaChaSessionCipher::ChaChaSessionCipher(const crypto::SecretKey& sendKey, const crypto::SecretKey& receiveKey,
                                         LinkSide side)
    : sendKey_(sendKey), receiveKey_(receiveKey), sendDirection_(side == LinkSide::mac ? macToPhone : phoneToMac),
      receiveDirection_(side == LinkSide::mac ? phoneToMac : macToPhone) {}

ChaChaSessionCipher::ChaChaSessionCipher(const crypto::SecretKey& key, crypto::ByteView sendDirection,
                                         crypto::ByteView receiveDirection)
    : sendKey_(key), receiveKey_(key), sendDirection_(checkedLabel(sendDirection)),
      receiveDirection_(checkedLabel(receiveDirection)) {
    // With one key for both directions, equal labels would give both ends the same nonce for their
    // first message, and a nonce must not repeat under one key.
    if (sendDirection_ == receiveDirection_) throw ProtocolError(ProtocolError::malformed);
}

crypto::Bytes ChaChaSessionCipher::seal(crypto::ByteView plaintext, FrameFlags flags) {
    if (!isSealedFlags(flags)) throw ProtocolError(ProtocolError::malformed);
    if (sent_ >= counterLimit) throw ProtocolError(ProtocolError::counterExhausted);
    // Counted before encrypting, so a throw further down skips a number instead of using it twice.
    const std::uint64_t counter = ++sent_;

    crypto::Nonce12 nonce{};
    std::copy(sendDirection_.begin(), sendDirection_.end(), nonce.begin());
    // Counter 258 fills nonce bytes 4 to 11 with 0, 0, 0, 0, 0, 0, 1, 2.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    const std::uint8_t ad = flags.rawValue;
    crypto::Bytes out(overhead + plaintext.size());
    std::copy(nonce.begin(), nonce.end(), out.begin());
    crypto::aeadSeal(sendKey_.bytes(), nonce, plaintext, {&ad, 1}, std::span(out).subspan(nonce.size()));
    return out;
}

crypto::Bytes ChaChaSessionCipher::open(crypto::ByteView sealed, FrameFlags flags) {
    // The length check must come first: the label and counter reads below rely on at least 12
    // bytes being there.
    if (!isSealedFlags(flags) || sealed.size() < overhead) throw ProtocolError(ProtocolError::malformed);
    if (!std::equal(receiveDirection_.begin(), receiveDirection_.end(), sealed.begin()))
        throw ProtocolError(ProtocolError::malformed);
    std::uint64_t counter = 0;
    for (std::size_t i = 4; i < 12; ++i) counter = (counter << 8) | sealed[i];
    if (counter > counterLimit) throw ProtocolError(ProtocolError::counterExhausted);
    // received_ starts at 0, so counter 0 is refused as well. After 5, a 7 is accepted and a late
    // 6 is then a replay.
    if (counter <= received_) throw ProtocolError(ProtocolError::replay);

    crypto::Nonce12 nonce{};
    std::copy_n(sealed.begin(), nonce.size(), nonce.begin());
    const std::uint8_t ad = flags.rawValue;
    auto plaintext = crypto::aeadOpen(receiveKey_.bytes(), nonce, sealed.subspan(nonce.size()), {&ad, 1});
    if (!plaintext) throw crypto::AuthenticationFailure();
    // Moved only once the tag has verified; otherwise a corrupt payload with a high counter would
    // make the genuine ones after it look like replays.
    received_ = counter;
    return std::move(*plaintext);
}

} // namespace rede
