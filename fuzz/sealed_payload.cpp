// Sealed payloads as the Mac opens them: raw bytes from a phone that knows no
// key, and compressed payloads from a phone that does, so the inflater and its
// cap see every kind of DEFLATE stream. What the Mac seals, the phone opens back.
#include "fuzz/fuzz_support.hpp"
#include "kit/link/payload_pipeline.hpp"
#include "kit/model/protocol_error.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace rede;

namespace {

struct Session {
    ChaChaSessionCipher mac = fuzz::sessionKeys().makeCipher(LinkSide::mac);
    ChaChaSessionCipher phone = fuzz::sessionKeys().makeCipher(LinkSide::phone);
    PayloadPipeline macPipeline{&mac, {}};
    PayloadPipeline phonePipeline{&phone, {}};
};

// Any bytes with any flags, as written on the control characteristic.
void openRaw(Session& session, FrameFlags flags, crypto::ByteView sealed) {
    try {
        const crypto::Bytes plain = session.macPipeline.open(sealed, flags);
        REDE_FUZZ_CHECK(plain.size() <= RawDeflate::limit);
    } catch (const ProtocolError&) {
    } catch (const crypto::AuthenticationFailure&) {}
}

// What zlib makes of a raw DEFLATE stream in one go, with room for one byte
// past the cap: the second opinion on the pipeline's stepwise inflater.
struct Inflated {
    enum { complete, overCap, broken } outcome;
    crypto::Bytes bytes;
};

Inflated inflateAtOnce(crypto::ByteView input) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) std::abort();
    crypto::Bytes out(RawDeflate::limit + 1);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    if (out.size() > RawDeflate::limit) return {Inflated::overCap, {}};
    if (result == Z_STREAM_END && stream.avail_in == 0) return {Inflated::complete, std::move(out)};
    return {Inflated::broken, {}};
}

// The fuzzer's bytes as the compressed payload of a genuine phone.
void openCompressed(Session& session, crypto::ByteView deflated) {
    const FrameFlags flags = FrameFlags::encrypted | FrameFlags::compressed;
    const crypto::Bytes sealed = session.phone.seal(deflated, flags);
    std::optional<crypto::Bytes> plain;
    std::optional<ProtocolError::Code> failure;
    try {
        plain = session.macPipeline.open(sealed, flags);
    } catch (const ProtocolError& error) {
        failure = error.code();
    }
    if (deflated.empty()) {
        REDE_FUZZ_CHECK(failure == ProtocolError::tooLarge);
        return;
    }
    const Inflated expected = inflateAtOnce(deflated);
    switch (expected.outcome) {
    case Inflated::complete:
        REDE_FUZZ_CHECK(plain && *plain == expected.bytes);
        break;
    case Inflated::overCap:
        REDE_FUZZ_CHECK(failure == ProtocolError::tooLarge);
        break;
    case Inflated::broken:
        REDE_FUZZ_CHECK(failure == ProtocolError::malformed);
        break;
    }
}

// Eight genuine messages opened in the order the fuzzer picks: each is taken
// exactly when its counter is above the last one taken.
void openInAnyOrder(Session& session, crypto::ByteView order) {
    const FrameFlags flags = FrameFlags::encrypted;
    std::vector<crypto::Bytes> sealed;
    for (std::uint8_t n = 0; n < 8; ++n) sealed.push_back(session.phone.seal(crypto::Bytes{n}, flags));
    std::uint64_t last = 0;
    for (const std::uint8_t pick : order.first(std::min<std::size_t>(order.size(), 64))) {
        const std::uint64_t counter = pick % 8 + 1;
        try {
            const crypto::Bytes plain = session.macPipeline.open(sealed[pick % 8], flags);
            REDE_FUZZ_CHECK(counter > last && plain == crypto::Bytes{static_cast<std::uint8_t>(counter - 1)});
            last = counter;
        } catch (const ProtocolError& error) {
            REDE_FUZZ_CHECK(counter <= last && error.code() == ProtocolError::replay);
        }
        REDE_FUZZ_CHECK(session.mac.received() == last);
    }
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
    REDE_FUZZ_CHECK(packet.flags.contains(FrameFlags::compressed) ==
                    (payload.size() > PayloadPipeline::compressionThreshold));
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
    case 0:
        openRaw(session, FrameFlags{static_cast<std::uint8_t>(data[0] >> 2)}, rest);
        break;
    case 1:
        openCompressed(session, rest);
        break;
    case 2:
        roundTrip(session, rest);
        break;
    default:
        openInAnyOrder(session, rest);
        break;
    }
    return 0;
}
