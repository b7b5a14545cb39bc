// Sealed payloads as the Mac opens them: raw bytes from a phone that knows no
// key, and compressed payloads from a phone that does, so the inflater and its
// cap see every kind of DEFLATE stream. What the Mac seals, the phone opens back.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/model/protocol_error.hpp"

#include <algorithm>

using namespace rede;

namespace {

struct Session {
    ChaChaSessionCipher mac = fuzz::sessionKeys().makeCipher(true);
    ChaChaSessionCipher phone = fuzz::sessionKeys().makeCipher(false);
    PayloadPipeline macPipeline{&mac, {}};
    PayloadPipeline phonePipeline{&phone, {}};
};

// Any bytes with any flags, as written on the control characteristic.
void openRaw(Session& session, FrameFlags flags, crypto::ByteView sealed) {
    try {
        const crypto::Bytes plain = session.macPipeline.open(sealed, flags);
        REDE_FUZZ_CHECK(plain.size() <= RawDeflate::limit);
    } catch (const ProtocolError&) {
    } catch (const crypto::AuthenticationFailure&) {
    }
}

// The fuzzer's bytes as the compressed payload of a genuine phone.
void openCompressed(Session& session, crypto::ByteView deflated) {
    const FrameFlags flags = FrameFlags::encrypted | FrameFlags::compressed;
    const crypto::Bytes sealed = session.phone.seal(deflated, flags);
    crypto::Bytes plain;
    try {
        plain = session.macPipeline.open(sealed, flags);
    } catch (const ProtocolError& error) {
        REDE_FUZZ_CHECK(error.code() == ProtocolError::malformed || error.code() == ProtocolError::tooLarge);
        return;
    }
    REDE_FUZZ_CHECK(!plain.empty() && plain.size() <= RawDeflate::limit);
}

void roundTrip(Session& session, crypto::ByteView payload) {
    Packet packet;
    try {
        packet = session.macPipeline.seal(payload);
    } catch (const ProtocolError& error) {
        REDE_FUZZ_CHECK(error.code() == ProtocolError::tooLarge);
        return;
    }
    REDE_FUZZ_CHECK(packet.flags.contains(FrameFlags::encrypted));
    REDE_FUZZ_CHECK(packet.flags.contains(FrameFlags::compressed) == (payload.size() > PayloadPipeline::compressionThreshold));
    const crypto::Bytes opened = session.phonePipeline.open(packet.data, packet.flags);
    REDE_FUZZ_CHECK(std::equal(opened.begin(), opened.end(), payload.begin(), payload.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Session session;
    const auto rest = fuzz::bytes(data + 1, size - 1);
    // First byte: the way in (low two bits) and, for raw bytes, the frame flags.
    switch (data[0] & 3) {
    case 0: openRaw(session, FrameFlags{static_cast<std::uint8_t>(data[0] >> 2)}, rest); break;
    case 1: openCompressed(session, rest); break;
    default: roundTrip(session, rest); break;
    }
    return 0;
}
