// Noise IK: the first message as the Mac reads it from any phone, and the second
// as the phone reads it from any Mac. The first byte picks the side.
#include "fuzz/noise.hpp"
#include "kit/model/protocol_error.hpp"

using namespace rede;

namespace {

void readFirst(crypto::ByteView message) {
    NoiseIK mac(NoiseRole::responder, fuzz::macIdentity(), fuzz::macIdentity().publicKey(), fuzz::noise::prologue());
    NoiseIK::Message1 read;
    try {
        read = mac.readMessage1(message);
    } catch (const ProtocolError&) {
        REDE_FUZZ_CHECK(mac.phase() == 0 || mac.phase() == NoiseIK::phaseDead);
        return;
    } catch (const crypto::CryptoError&) {
        REDE_FUZZ_CHECK(mac.phase() == NoiseIK::phaseDead);
        return;
    }
    REDE_FUZZ_CHECK(mac.phase() == 1);
    REDE_FUZZ_CHECK(mac.remoteStatic() == read.initiatorStatic);
    // A phone that got this far completes the handshake with a Mac that answers.
    const crypto::Bytes reply = mac.writeMessage2(fuzz::macEphemeral(), crypto::Bytes{'o', 'k'});
    const NoiseKeys keys = mac.split();
    if (read.initiatorStatic == fuzz::phoneIdentity().publicKey() &&
        read.initiatorEphemeral == fuzz::phoneEphemeral().publicKey()) {
        NoiseIK phone = fuzz::noise::initiatorAfterMessage1();
        try {
            (void)phone.readMessage2(reply);
        } catch (const std::exception&) {
            return; // the fuzzer changed the payload, so the transcripts differ
        }
        REDE_FUZZ_CHECK(phone.split() == keys);
    }
}

void readSecond(crypto::ByteView message) {
    NoiseIK phone = fuzz::noise::initiatorAfterMessage1();
    try {
        (void)phone.readMessage2(message);
    } catch (const ProtocolError&) {
        return;
    } catch (const crypto::CryptoError&) {
        REDE_FUZZ_CHECK(phone.phase() == NoiseIK::phaseDead);
        return;
    }
    REDE_FUZZ_CHECK(phone.phase() == 2);
    (void)phone.split();
    REDE_FUZZ_CHECK(phone.handshakeHash().size() == 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto message = fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1)
        readSecond(message);
    else
        readFirst(message);
    return 0;
}
