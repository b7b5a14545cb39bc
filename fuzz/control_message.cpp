// Control messages as the Mac reads them from the phone. What reads, written
// again, reads back equal.
#include "fuzz/fuzz_support.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/protocol_error.hpp"

using namespace rede;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Control control;
    try {
        control = MessageCodec::decodeControl(fuzz::text(data, size));
    } catch (const ProtocolError& error) {
        REDE_FUZZ_CHECK(error.code() == ProtocolError::malformed);
        return 0;
    }
    const std::string written = MessageCodec::encode(control);
    REDE_FUZZ_CHECK(MessageCodec::decodeControl(written) == control);
    REDE_FUZZ_CHECK(MessageCodec::encode(MessageCodec::decodeControl(written)) == written);
    return 0;
}
