// Pairing messages from a phone, decoded and handled by the Mac's responder,
// interleaved with the Mac user's own steps.
#include "fuzz/pairing.hpp"
#include "kit/link/pairing_message.hpp"
#include "kit/link/pairing_responder.hpp"
#include "kit/model/protocol_error.hpp"

#include <algorithm>

using namespace rede;
using namespace rede::fuzz::pairing;

namespace {

// An empty result means there is nothing to send back. Otherwise keys and peer must come together:
// keys without a peer, or the reverse, fail the check.
void checkResult(const std::optional<PairingResult>& result) {
    if (!result) return;
    // What goes back must read back as itself.
    const crypto::Bytes wire = result->message.encoded();
    REDE_FUZZ_CHECK(PairingMessage::decode(wire) == result->message);
    REDE_FUZZ_CHECK(result->keys.has_value() == result->peer.has_value());
    if (result->peer) REDE_FUZZ_CHECK(result->peer->size() == 32);
}

} // namespace

// Each input gets a new responder, so no pairing state crosses runs. The random start, known phone
// key and starting clock must match PairingScript in the seed generator.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::bytes(data, size);
    fuzz::CountingRandom random(responderRandomStart);
    const crypto::Bytes phoneKey(fuzz::phoneIdentity().publicKey().begin(), fuzz::phoneIdentity().publicKey().end());
    PairingResponder responder(fuzz::macIdentity(), {phoneKey}, random);
    std::size_t trustCalls = 0;
    responder.setOnTrust([&](const crypto::Bytes& key, const std::string&) {
        REDE_FUZZ_CHECK(key.size() == 32);
        ++trustCalls;
    });
    const PeerInfo info = macInfo();
    double now = 1000;

    std::size_t i = 0;
    while (i < input.size()) {
        // The remainder makes each byte a valid operation: 7 % 4 is 3, open.
        const auto op = static_cast<Op>(input[i++] % opCount);
        try {
            switch (op) {
            case Op::message: {
                if (i + 2 > input.size()) return 0;
                // The stated length is cut to what is left: 0x01 0x2C claims 300, but with 40
                // bytes remaining 40 are used. The check above keeps the subtraction from wrapping
                // below zero.
                const std::size_t length =
                    std::min<std::size_t>(std::size_t{input[i]} << 8 | input[i + 1], input.size() - i - 2);
                const auto wire = input.subspan(i + 2, length);
                i += 2 + length;
                PairingMessage message;
                try {
                    message = PairingMessage::decode(wire);
                } catch (const PairingFailure&) {
                    // By now i stands past the message and the responder has not seen it, so the
                    // next record simply follows.
                    continue;
                }
                const crypto::Bytes again = message.encoded();
                // A message has one accepted encoding: whatever decodes must encode to the very
                // same bytes.
                REDE_FUZZ_CHECK(std::equal(again.begin(), again.end(), wire.begin(), wire.end()));
                checkResult(responder.handle(message.kind, message.body, info, macName, now));
                break;
            }
            case Op::confirm:
                if (i >= input.size()) return 0;
                checkResult(responder.confirm((input[i++] & 1) != 0, macName, now));
                break;
            case Op::advance:
                if (i >= input.size()) return 0;
                // Time only moves forward, by 0 to 255 seconds a record.
                now += input[i++];
                (void)responder.expire(now);
                break;
            case Op::open:
                if (i >= input.size()) return 0;
                (void)responder.openWindow((input[i++] & 1) ? PairingMode::qr : PairingMode::sas, now);
                break;
            }
        } catch (const PairingFailure&) {
        } catch (const ProtocolError&) {
        } catch (const crypto::CryptoError&) {}
        // Reached after refused operations too, since the catches above fall through to here; the
        // limits must hold whatever the order of calls.
        REDE_FUZZ_CHECK(responder.trustedForTesting().size() <= PairingResponder::maximumTrusted);
        REDE_FUZZ_CHECK(responder.attemptsForTesting() <= PairingResponder::maximumAttempts);
    }
    (void)trustCalls;
    return 0;
}
